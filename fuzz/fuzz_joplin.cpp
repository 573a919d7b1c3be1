// Joplin's /search answer as it comes off the wire: "query NUL body", or a
// bare body searched with an empty query, read as a search reads it; then
// the same body read as the stored note an ingest looks up.

#include "backends/joplin.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc doc;
  if (!fuzz::read_answer(data, size, "Joplin", query, doc)) return 0;
  std::uint64_t limit = fuzz::limit_of(query);
  auto hits = parse_joplin_search(doc, query, limit);
  if (!hits) {
    FUZZ_CHECK(fuzz::sound_bad_json(hits.error(), "Joplin"));
    FUZZ_CHECK(!fuzz::dom_count(doc.text, {}));
  } else {
    // A text the whole grammar accepts is never refused, and gives one hit
    // per item, up to the limit.
    auto items = fuzz::dom_count(doc.text, {"items"});
    if (items) FUZZ_CHECK(hits->size() == std::min<std::uint64_t>(*items, limit));
    FUZZ_CHECK(hits->size() <= limit);
    for (const RawHit& hit : *hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  }

  JsonDoc note;
  if (!fuzz::read_answer(data, size, "Joplin", query, note)) return 0;
  auto body = joplin_note_body(note);
  if (!body) FUZZ_CHECK(fuzz::sound_bad_json(body.error(), "Joplin"));
  else if (*body) FUZZ_CHECK(is_valid_utf8(**body));
  return 0;
}
