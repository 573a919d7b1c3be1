// The SurrealDB adapter. Search is a case-insensitive substring match over
// title and body, or, in the words mode, a full-text query of the server's
// own BM25 indexes on both fields, which ingest then defines when they are
// missing; ingest writes one record per document, keyed by its id, and
// fetch reads one back. It speaks to 2.x and 3.x servers alike: the search
// text is one both understand, and the texts that name a record are sent
// in the dialect the server showed it speaks.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/surreal_answer.h"
#include "backends/surreal_client.h"
#include "backends/surreal_dialect.h"
#include "backends/surreal_sql.h"
#include "config/config.h"

namespace tavro {

class SurrealBackend final : public Backend {
 public:
  // `memory` keeps the server's dialect beyond this object; without one the
  // object keeps it for itself.
  SurrealBackend(RagConfig cfg, HttpAgent agent, std::shared_ptr<SurrealDialectMemory> memory = nullptr)
      : cfg_(cfg), sql_(cfg), client_(std::move(cfg), std::move(agent), std::move(memory)) {}

  BackendId id() const override { return BackendId::Surreal; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<SearchHits, BackendError> search_hits(std::string_view query, std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<IngestOutcome, BackendError> compare(const Document& doc) const override;
  // Learns the bodies of the expected records a chunk at a time, one
  // statement per chunk.
  void expect(const std::vector<std::string>& doc_ids) const override;
  std::expected<std::vector<StoredSource>, BackendError> stored_under(
      const std::vector<std::string>& folders) const override;
  std::expected<bool, BackendError> remove(const StoredSource& stored) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  // Records whose bodies one statement asks for.
  static constexpr std::size_t kChunk = 64;

 private:
  // What the store holds under a document's id.
  struct Held {
    bool existed = false;
    bool same = false;  // its body is the document's, byte for byte
    SurrealMissing absent = SurrealMissing::Nothing;  // why nothing is there, when a 3.x server said
  };
  std::expected<Held, BackendError> look_up(const Document& doc) const;
  // What an earlier chunk statement learned of `doc`, used up by asking.
  std::optional<Held> learned(const Document& doc) const;

  std::expected<SearchHits, BackendError> search_words(std::string_view query, std::uint64_t limit) const;
  // A words search found nothing on a 3.x server, which answers so when the
  // table has no full-text index at all: the warning when that is why, or
  // when the check itself fails, the warning that says so.
  std::optional<BackendError> missing_index() const;
  BackendError no_index_error() const;
  // What ingest defines before it writes: a 3.x server's namespace and
  // database, and the words mode's analyzer and indexes.
  std::expected<void, BackendError> define_database() const;
  std::expected<void, BackendError> define_words(SurrealDialect dialect) const;

  RagConfig cfg_;
  SurrealSql sql_;
  SurrealClient client_;
  // Whether this object already sent the words mode's definitions.
  mutable std::atomic<bool> words_defined_{false};
  // The ids an ingest announced, where each first stands, how far the chunk
  // statements have asked, and what they found and was not used yet.
  struct Ahead {
    struct Stored {
      bool exists = false;
      std::optional<std::string> body;  // when it is a string
    };
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::size_t> at;
    std::size_t asked = 0;
    std::unordered_map<std::string, Stored> found;
    SurrealMissing absent = SurrealMissing::Nothing;
  };
  mutable Ahead ahead_;
};

}  // namespace tavro
