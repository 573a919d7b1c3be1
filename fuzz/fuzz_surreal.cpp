// SurrealDB's /sql answer as it comes off the wire: "query NUL body", or a
// bare body searched with an empty query. Covers picking the last
// statement's rows (or its error) and turning rows into hits.

#include "backends/surreal.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc doc;
  if (!fuzz::read_answer(data, size, query, doc)) return 0;
  auto rows = surreal_last_result(doc);
  if (!rows) {
    FUZZ_CHECK(rows.error().kind == BackendError::Kind::Protocol);
    FUZZ_CHECK(is_valid_utf8(rows.error().display()));
    // A text the whole grammar accepts is never refused as bad JSON.
    if (rows.error().message.starts_with("bad JSON from ")) {
      FUZZ_CHECK(fuzz::sound_bad_json(rows.error(), "SurrealDB"));
      FUZZ_CHECK(!fuzz::dom_count(doc.text, {}));
    }
    return 0;
  }
  std::vector<RawHit> hits = parse_surreal_rows(*rows, query);
  FUZZ_CHECK(hits.size() == rows->size());
  for (const RawHit& hit : hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  return 0;
}
