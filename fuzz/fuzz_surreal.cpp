// SurrealDB's /sql answer as it comes off the wire: "query NUL body", or a
// bare body searched with an empty query. The body is read the three ways
// the adapter reads answers: as a search's hits, as an ingest's look-up of
// the stored row, and as the write's acknowledgement.

#include "backends/surreal_answer.h"
#include "fuzz_support.h"

using namespace tavro;

namespace {

// A failure is a protocol error in UTF-8, and "bad JSON" only for a text
// the whole grammar refuses.
void check_failure(const BackendError& e, const JsonDoc& doc) {
  FUZZ_CHECK(e.kind == BackendError::Kind::Protocol);
  FUZZ_CHECK(is_valid_utf8(e.display()));
  if (e.message.starts_with("bad JSON from ")) {
    FUZZ_CHECK(fuzz::sound_bad_json(e, "SurrealDB"));
    FUZZ_CHECK(!fuzz::dom_count(doc.text, {}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc search;
  if (!fuzz::read_answer(data, size, "SurrealDB", query, search)) return 0;
  std::uint64_t limit = fuzz::limit_of(query);
  auto hits = surreal_search_hits(search, query, limit);
  if (!hits) {
    check_failure(hits.error(), search);
  } else {
    FUZZ_CHECK(hits->hits.size() <= limit);
    for (const RawHit& hit : hits->hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  }

  for (std::size_t rows_wanted : {1, 0}) {
    JsonDoc answer;
    fuzz::read_answer(data, size, "SurrealDB", query, answer);
    // The failure's own words are decoded too, as a search and an ingest
    // read them to tell "nothing stored yet".
    std::string said;
    auto rows = surreal_last_result(answer, rows_wanted, &said);
    FUZZ_CHECK(rows.has_value() ? said.empty() : true);
    if (!rows) {
      check_failure(rows.error(), answer);
      // The same answer fails or passes whatever number of rows is read.
      FUZZ_CHECK(!hits);
    } else {
      FUZZ_CHECK(rows->size() <= rows_wanted);
      FUZZ_CHECK(hits.has_value() || hits.error().message.starts_with("bad JSON from "));
    }
  }
  return 0;
}
