/*
 * Takes one query from backend choice to printed report and exit code. run_search settles the
 * match mode before any backend is built, then search_report wires the backends, queries them
 * through fan_out_search and folds the outcomes into one ranked list with merge_rank. A backend
 * that fails to answer becomes a warning in the report, while a thread that cannot be started ends
 * the search with exit code 1.
 */
#include "commands/search.h"

#include "commands/render.h"
#include "retrieval/fan_out.h"
#include "retrieval/merge.h"

namespace tavro {

std::expected<SearchReport, std::string> search_report(std::string_view query, const std::vector<BackendId>& chosen,
                                                       std::uint64_t limit, const Wiring& wiring) {
  std::vector<std::unique_ptr<Backend>> owned =
      wire_backends(chosen.empty() ? default_backends(wiring.env) : chosen, wiring);
  // Borrowed pointers, in the order of `owned`, which has to stay alive until the fan-out is done
  // with them.
  std::vector<const Backend*> backends;
  SearchReport report;
  report.query = std::string(query);
  report.limit = limit;
  for (const auto& backend : owned) {
    backends.push_back(backend.get());
    // Names come from the objects built, so the report also names a default set.
    report.backends.push_back(backend->id().name());
  }
  auto outcomes = fan_out_search(backends, query, limit);
  if (!outcomes) return std::unexpected("failed to spawn thread: " + outcomes.error().reason);
  // A words search lists each document once, however many stores hold it;
  // the phrase mode lists every finding, each store's copy in its place.
  Merged merged = merge_rank(std::move(*outcomes), limit,
                             wiring.match == MatchMode::Words ? Listing::OnePerDocument : Listing::EveryFinding);
  report.results = std::move(merged.hits);
  report.warnings = std::move(merged.warnings);
  return report;
}

int run_search(std::string_view query, const std::vector<BackendId>& chosen, std::uint64_t limit,
               bool json, Streams& streams, const Wiring& wiring, std::optional<MatchMode> match) {
  auto matched = with_match(wiring, match);
  if (!matched) {
    streams.err("tavro-rag: " + matched.error() + "\n");
    return 2;
  }
  auto report = search_report(query, chosen, limit, *matched);
  if (!report) {
    streams.err("tavro-rag: " + report.error() + "\n");
    return 1;
  }
  render_search(*report, json, streams);
  return 0;
}

}  // namespace tavro
