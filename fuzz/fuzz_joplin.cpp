// Joplin's /search answer as it comes off the wire: "query NUL body", or a
// bare body searched with an empty query. The query passes through
// lossy_utf8 because the command line only ever hands the adapters UTF-8.

#include "backends/joplin.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc doc;
  if (!fuzz::read_answer(data, size, query, doc)) return 0;
  std::vector<RawHit> hits = parse_joplin_search(doc.root, query);
  simdjson::dom::array items;
  std::size_t expected = doc.root["items"].get_array().get(items) == simdjson::SUCCESS ? items.size() : 0;
  FUZZ_CHECK(hits.size() == expected);
  for (const RawHit& hit : hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  return 0;
}
