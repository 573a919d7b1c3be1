// The SurrealDB adapter: every exchange is one SQL text posted to /sql.
// Search is a case-insensitive substring match over title and body; ingest
// writes one record per document, keyed by its id.
#pragma once

#include <array>
#include <expected>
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
  SurrealBackend(RagConfig cfg, HttpAgent agent) : cfg_(std::move(cfg)), agent_(std::move(agent)) {}

  BackendId id() const override { return BackendId::Surreal; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  // The SQL texts sent, exposed for tests.
  std::string search_sql(std::string_view query, std::uint64_t limit) const;

 private:
  // Posts one SQL text; the parsed answer lands in `doc`.
  std::expected<void, BackendError> sql(std::string_view text, JsonDoc& doc) const;
  // A statement failure with the password masked, alone or as the Basic
  // credentials it was sent in.
  BackendError protect(BackendError error) const;
  // The password, the Basic credentials it was sent in, and the same for a
  // password in the URL's user part; empty where absent.
  std::array<std::string, 4> secrets() const;

  RagConfig cfg_;
  // The agent's connection cache changes with use; the object's settings never do.
  mutable HttpAgent agent_;
};

// One row of a statement's result, as far as the adapter reads it: the
// key ("id": a string as it is, any other value as its compact JSON, empty
// when absent), and "title" and "body" when they are strings. The texts
// borrow from the JsonDoc that was read.
struct SurrealRow {
  std::string id;
  std::optional<std::string_view> title, body;
};

// The first `max_rows` rows of the last statement of a /sql answer (earlier
// statements and later rows are skipped unread), or why it failed ("bad
// JSON from SurrealDB: …" when what it reads is not JSON).
std::expected<std::vector<SurrealRow>, BackendError> surreal_last_result(JsonDoc& answer, std::size_t max_rows);

// A search answer's hits: one per row, as many as `limit` lets the search
// keep. The password is not yet masked in a statement's failure.
std::expected<std::vector<RawHit>, BackendError> surreal_search_hits(JsonDoc& answer, std::string_view query,
                                                                     std::uint64_t limit);

// One hit per row: key, title, and the snippet of the body for `query`.
std::vector<RawHit> parse_surreal_rows(const std::vector<SurrealRow>& rows, std::string_view query);

// The query lower-cased with the full Unicode mapping, as the server does.
std::string unicode_lower(std::string_view text);

}  // namespace tavro
