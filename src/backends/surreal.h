// The SurrealDB adapter. Search is a case-insensitive substring match over
// title and body, or, in the words mode, a full-text query of the server's
// own BM25 indexes on both fields, which ingest then defines when they are
// missing; ingest writes one record per document, keyed by its id, and
// fetch reads one back. It speaks to 2.x and 3.x servers alike: the search
// text is one both understand, and the texts that name a record are sent
// in the dialect the server showed it speaks.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "backends/backend.h"
#include "backends/http.h"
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
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

 private:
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
};

}  // namespace tavro
