// The interface every adapter implements: search, ingest and fetch, each
// returning its result or one BackendError, never throwing and never
// printing.
#pragma once

#include <cstdint>
#include <expected>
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

// Where a stored document came from, as the store holds it: its key and
// the source path written beside it.
struct StoredSource {
  std::string id, source;
  friend bool operator==(const StoredSource&, const StoredSource&) = default;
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
  // What ingest would answer for `doc`, found without writing anything.
  virtual std::expected<IngestOutcome, BackendError> compare(const Document& doc) const;
  // The ids of the documents an ingest is about to offer, in the order it
  // will: a backend may learn what it holds of many of them in a few
  // requests instead of one per document. What it learns is used once per
  // id, and only while the documents come in this order; nothing else
  // changes, and a backend that cannot learn so looks each one up itself.
  virtual void expect(const std::vector<std::string>& doc_ids) const;
  // The documents this tool stored whose source lies within one of
  // `folders` (canonical paths), as far as the store can tell they are its
  // own. Whether the file is still there is the caller's question.
  virtual std::expected<std::vector<StoredSource>, BackendError> stored_under(
      const std::vector<std::string>& folders) const;
  // Removes the document stored from `stored.source` under `stored.id`:
  // true when it was removed, false when the store no longer held it so.
  virtual std::expected<bool, BackendError> remove(const StoredSource& stored) const;
  // The whole stored document with key `id` (a hit's id), or nothing when
  // the store holds none. A backend that cannot hand out documents says so
  // without sending anything.
  virtual std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const;
  // Ends an ingest run: a backend that holds the run's writes until the end
  // (in one transaction) keeps them now, or says why none of them was kept.
  virtual std::optional<BackendError> finish() const;
};

}  // namespace tavro
