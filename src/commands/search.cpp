#include "commands/search.h"

#include "commands/render.h"
#include "config/registry.h"
#include "retrieval/fan_out.h"
#include "retrieval/merge.h"

namespace tavro {

int run_search(std::string_view query, const std::vector<BackendId>& chosen, std::uint64_t limit,
               bool json, Streams& streams, const EnvLookup& env) {
  std::vector<BackendId> ids = chosen.empty() ? default_backends(env) : chosen;
  RagConfig cfg = RagConfig::from_env(env);
  std::vector<std::unique_ptr<Backend>> owned;
  std::vector<const Backend*> backends;
  SearchReport report;
  report.query = std::string(query);
  report.limit = limit;
  for (BackendId id : ids) {
    owned.push_back(build_backend(id, cfg));
    backends.push_back(owned.back().get());
    report.backends.push_back(owned.back()->id().name());
  }
  auto outcomes = fan_out_search(backends, query, limit);
  if (!outcomes) {
    streams.err("tavro-rag: failed to spawn thread: " + outcomes.error().reason + "\n");
    return 1;
  }
  Merged merged = merge_rank(std::move(*outcomes), limit);
  report.results = std::move(merged.hits);
  report.warnings = std::move(merged.warnings);
  render_search(report, json, streams);
  return 0;
}

}  // namespace tavro
