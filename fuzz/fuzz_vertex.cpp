// Vertex AI's retrieveContexts answer as it comes off the wire: "query NUL
// body", or a bare body searched with an empty query.

#include "backends/vertex.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query;
  JsonDoc doc;
  if (!fuzz::read_answer(data, size, query, doc)) return 0;
  std::vector<RawHit> hits = parse_vertex_contexts(doc.root, query);
  simdjson::dom::array contexts;
  std::size_t expected =
      doc.root["contexts"]["contexts"].get_array().get(contexts) == simdjson::SUCCESS ? contexts.size() : 0;
  FUZZ_CHECK(hits.size() == expected);
  for (const RawHit& hit : hits) FUZZ_CHECK(fuzz::sound_hit(hit));
  return 0;
}
