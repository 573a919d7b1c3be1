// The interface every adapter implements: search and ingest, each returning
// its result or one BackendError, never throwing and never printing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tavro {

// A document as a backend stores it.
struct StoredDocument {
  std::string id, title, body;
  friend bool operator==(const StoredDocument&, const StoredDocument&) = default;
};

// The SurrealQL dialect a SurrealDB server speaks: 2.x and 3.x name some
// functions differently (type::thing became type::record).
enum class SurrealDialect : std::uint8_t { Unknown, V2, V3 };

// What backend objects learn about the services they talk to and is worth
// keeping past one object: the dialect of the SurrealDB server at a URL. A
// command-line run builds its objects once, so each keeps its own; the MCP
// server builds them anew for every call and hands them one of these for
// the whole session, so the dialect is learnt once per session. Safe to
// share between threads.
class BackendMemory {
 public:
  SurrealDialect surreal_dialect(std::string_view url) const {
    std::lock_guard lock(mutex_);
    return url == surreal_url_ ? dialect_ : SurrealDialect::Unknown;
  }
  void learn_surreal_dialect(std::string_view url, SurrealDialect dialect) {
    std::lock_guard lock(mutex_);
    surreal_url_ = url;
    dialect_ = dialect;
  }

 private:
  mutable std::mutex mutex_;
  std::string surreal_url_;
  SurrealDialect dialect_ = SurrealDialect::Unknown;
};

// A search's hits and, beside them, what the search read past without
// failing (entries of an answer that were no hits), as one warning.
struct SearchHits {
  std::vector<RawHit> hits;
  std::optional<BackendError> notice;
};

// The hits of a search_hits result, its notice dropped: an adapter that
// overrides search_hits answers search with this.
inline std::expected<std::vector<RawHit>, BackendError> hits_of(std::expected<SearchHits, BackendError> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->hits);
}

// One backend object. Operations take the object read-only and are safe to
// call from a thread other than the one that built it (one thread at a time).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendId id() const = 0;
  virtual std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                                  std::uint64_t limit) const = 0;
  // search with its notice; a backend that reads past nothing has none.
  virtual std::expected<SearchHits, BackendError> search_hits(std::string_view query, std::uint64_t limit) const;
  virtual std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const = 0;
  // The whole stored document with key `id` (a hit's id), or nothing when
  // the store holds none. A backend that cannot hand out documents says so
  // without sending anything.
  virtual std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const;
};

}  // namespace tavro
