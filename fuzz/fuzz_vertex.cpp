// Vertex AI's retrieveContexts answer as it comes off the wire: "query NUL
// body", or a bare body searched with an empty query, read as a search
// reads it.

#include "backends/vertex.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc doc;
  if (!fuzz::read_answer(data, size, "Vertex", query, doc)) return 0;
  std::uint64_t limit = fuzz::limit_of(query);
  auto hits = parse_vertex_contexts(doc, query, limit);
  if (!hits) {
    FUZZ_CHECK(fuzz::sound_bad_json(hits.error(), "Vertex"));
    FUZZ_CHECK(!fuzz::dom_count(doc.text, {}));
    return 0;
  }
  auto contexts = fuzz::dom_count(doc.text, {"contexts", "contexts"});
  if (contexts) FUZZ_CHECK(hits->size() == std::min<std::uint64_t>(*contexts, limit));
  FUZZ_CHECK(hits->size() <= limit);
  for (const RawHit& hit : *hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  return 0;
}
