// The SurrealDB adapter: every exchange is one SQL text posted to /sql.
// Search is a case-insensitive substring match over title and body, or, in
// the words mode, a full-text query of the server's own BM25 indexes on
// both fields, which ingest then defines when they are missing; ingest
// writes one record per document, keyed by its id. It speaks to 2.x and 3.x
// servers alike: the search text is one both understand, and the texts that
// name a record are sent in the dialect the server showed it speaks.
#pragma once

#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/json_read.h"
#include "config/config.h"

namespace tavro {

class SurrealBackend final : public Backend {
 public:
  // `memory` keeps the server's dialect beyond this object; without one the
  // object keeps it for itself.
  SurrealBackend(RagConfig cfg, HttpAgent agent, std::shared_ptr<BackendMemory> memory = nullptr)
      : cfg_(std::move(cfg)),
        agent_(std::move(agent)),
        memory_(memory ? std::move(memory) : std::make_shared<BackendMemory>()) {}

  BackendId id() const override { return BackendId::Surreal; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<SearchHits, BackendError> search_hits(std::string_view query, std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  // The SQL texts sent, exposed for tests. The record texts are those of
  // `dialect` (Unknown sends the 2.x text).
  std::string search_sql(std::string_view query, std::uint64_t limit) const;
  std::string lookup_sql(SurrealDialect dialect, std::string_view doc_id) const;
  std::string fetch_sql(SurrealDialect dialect, std::string_view doc_id) const;
  std::string write_sql(SurrealDialect dialect, const Document& doc) const;
  std::string define_sql() const;
  // The words mode: the query of `words` in a dialect (2.x has no any-word
  // operator, so it asks one predicate per word and field), and the
  // analyzer and indexes it needs.
  std::string words_sql(SurrealDialect dialect, const std::vector<std::string>& words, std::uint64_t limit) const;
  std::string words_index_sql(SurrealDialect dialect) const;

 private:
  // Posts one SQL text; the parsed answer lands in `doc`. A server that
  // names its line in an answer's header teaches the dialect. When `tried`
  // names the dialect the text is written in, `refused` is set when the
  // server refused it for speaking the other one.
  std::expected<void, BackendError> sql(std::string_view text, JsonDoc& doc,
                                        SurrealDialect tried = SurrealDialect::Unknown,
                                        bool* refused = nullptr) const;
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
  // Posts a text that names a record, written by `text` for a dialect: the
  // one the server is known to speak, else the 2.x one. A 3.x server
  // refuses that for the renamed function, which teaches the dialect, and
  // is sent its own text at once.
  std::expected<void, BackendError> record_sql(const std::function<std::string(SurrealDialect)>& text,
                                               JsonDoc& doc) const;
  // Posts a text whose answer only says whether its last statement worked.
  std::expected<void, BackendError> execute(std::string_view text) const;
  // Whether a statement's failure text is a 3.x server's way of saying that
  // the namespace, database or table read does not exist yet (2.x reads
  // those as empty).
  enum class Missing : std::uint8_t { Nothing, Table, Database };
  Missing missing(std::string_view said) const;
  // A statement failure with the password masked, alone or as the Basic
  // credentials it was sent in.
  BackendError protect(BackendError error) const;
  // The password, the Basic credentials it was sent in, and the same for a
  // password in the URL's user part; empty where absent.
  std::array<std::string, 4> secrets() const;

  RagConfig cfg_;
  // The agent's connection cache changes with use; the object's settings never do.
  mutable HttpAgent agent_;
  std::shared_ptr<BackendMemory> memory_;
  // Whether this object already sent the words mode's definitions.
  mutable std::atomic<bool> words_defined_{false};
};

// One row of a statement's result, as far as the adapter reads it: the
// key ("id": a string as it is, any other value as its compact JSON, empty
// when absent), and "title" and "body" when they are strings. The texts
// borrow from the JsonDoc that was read.
struct SurrealRow {
  std::string id;
  bool record = false;  // it had an id (null, false, true and "" count as none)
  std::optional<std::string_view> title, body;
};

// The first `max_rows` rows of the last statement of a /sql answer (earlier
// statements and later rows are skipped unread), or why it failed ("bad
// JSON from SurrealDB: …" when what it reads is not JSON). When the last
// statement failed with a text as its result, `said` (when given) receives
// that text, unescaped.
std::expected<std::vector<SurrealRow>, BackendError> surreal_last_result(JsonDoc& answer, std::size_t max_rows,
                                                                         std::string* said = nullptr);

// A phrase search answer's hits: one per row, as many as `limit` lets the
// search keep. The password is not yet masked in a statement's failure;
// `said` is as for surreal_last_result.
std::expected<SearchHits, BackendError> surreal_search_hits(JsonDoc& answer, std::string_view query,
                                                            std::uint64_t limit, std::string* said = nullptr);

// One hit per row: key, title, and the snippet of the body for `query`.
// Given `skipped`, rows that are no records (no id) are left out and
// counted there.
std::vector<RawHit> parse_surreal_rows(const std::vector<SurrealRow>& rows, std::string_view query,
                                      std::size_t* skipped = nullptr);

// The notice of `skipped` answer entries that were no records, if any.
std::optional<BackendError> skipped_entries(std::size_t skipped);

// The query lower-cased with the full Unicode mapping, as the server does.
std::string unicode_lower(std::string_view text);

}  // namespace tavro
