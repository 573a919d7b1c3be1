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
  auto hits = parse_joplin_search(doc, query);
  if (!hits) {
    FUZZ_CHECK(fuzz::sound_bad_json(hits.error(), "Joplin"));
    FUZZ_CHECK(!fuzz::dom_count(doc.text, {}));
    return 0;
  }
  // A text the whole grammar accepts is never refused, and gives one hit per item.
  auto items = fuzz::dom_count(doc.text, {"items"});
  if (items) FUZZ_CHECK(hits->size() == *items);
  for (const RawHit& hit : *hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  return 0;
}
