// Reading SurrealDB's /sql answers: the rows of a statement, or the text of
// its failure; hits made from rows; which failures mean that nothing was
// stored yet; and what a table's definitions say of its full-text index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/backend.h"
#include "backends/json_read.h"
#include "config/config.h"
#include "records/records.h"

namespace tavro {

// One row of a statement's result, as far as the adapter reads it: the
// key ("id": a string as it is, any other value as its compact JSON, empty
// when absent), and "title", "body" and "source" when they are strings. The texts
// borrow from the JsonDoc that was read.
struct SurrealRow {
  std::string id;
  bool record = false;  // it had an id (null, false, true and "" count as none)
  std::optional<std::string_view> title, body, source;
};

// The first `max_rows` rows of the last statement of a /sql answer (earlier
// statements and later rows are skipped unread), or why it failed ("bad
// JSON from SurrealDB: …" when what it reads is not JSON). When the last
// statement failed with a text as its result, `said` (when given) receives
// that text, unescaped.
std::expected<std::vector<SurrealRow>, BackendError> surreal_last_result(JsonDoc& answer, std::size_t max_rows,
                                                                         std::string* said = nullptr);

// Whether every statement of a /sql answer ran; else the first failure, as
// for surreal_last_result.
std::expected<void, BackendError> surreal_every_result(JsonDoc& answer, std::string* said = nullptr);

// One hit per row, its snippet cut from the body by `cut`. Given `skipped`,
// rows that are no records are left out (an entry without a key would take
// a rank, yet could never be fetched) and counted there; without it every
// row is a hit.
template <class Cut>
std::vector<RawHit> surreal_rows_to_hits(const std::vector<SurrealRow>& rows, Cut&& cut, std::size_t* skipped) {
  std::vector<RawHit> hits;
  hits.reserve(rows.size());
  for (const SurrealRow& row : rows) {
    if (skipped && !row.record) {
      ++*skipped;
      continue;
    }
    hits.push_back({row.id, std::string(row.title.value_or("")), cut(row.body.value_or(""))});
  }
  return hits;
}

// One hit per row: key, title, and the snippet of the body for `query`.
// Given `skipped`, rows that are no records (no id) are left out and
// counted there.
std::vector<RawHit> parse_surreal_rows(const std::vector<SurrealRow>& rows, std::string_view query,
                                      std::size_t* skipped = nullptr);

// A phrase search answer's hits: one per row, as many as `limit` lets the
// search keep. The password is not yet masked in a statement's failure;
// `said` is as for surreal_last_result.
std::expected<SearchHits, BackendError> surreal_search_hits(JsonDoc& answer, std::string_view query,
                                                            std::uint64_t limit, std::string* said = nullptr);

// The notice of `skipped` answer entries that were no records, if any.
std::optional<BackendError> skipped_entries(std::size_t skipped);

// Whether a statement's failure text is a 3.x server's way of saying that
// the namespace, database or table read does not exist yet (2.x reads
// those as empty).
enum class SurrealMissing : std::uint8_t { Nothing, Table, Database };
SurrealMissing surreal_missing(std::string_view said, const RagConfig& cfg);

// What an INFO FOR TABLE answer says: whether the table has a full-text
// index of the body (any, whoever defined it), or why the answer cannot
// tell. `statement_failed` is set when the statement itself failed: that
// text is the server's, and may echo what it was sent.
std::expected<bool, BackendError> surreal_body_index(const JsonDoc& info_answer, bool& statement_failed);

}  // namespace tavro
