#include "retrieval/fan_out.h"

#include "backends/guard.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

namespace tavro {

std::expected<std::vector<SearchOutcome>, SpawnFailure> fan_out_search(
    const std::vector<const Backend*>& backends, std::string_view query, std::uint64_t limit) {
  // Each worker writes only its own slot; the main thread reads the slots
  // after joining, so no further synchronisation is needed.
  std::vector<std::optional<SearchOutcome>> slots(backends.size());
  std::vector<std::thread> workers;
  workers.reserve(backends.size());
  std::optional<SpawnFailure> spawn_failure;
  for (std::size_t i = 0; i < backends.size(); ++i) {
    try {
      workers.emplace_back([&slots, &backends, query, limit, i] {
        const Backend& backend = *backends[i];
        std::optional<BackendId> id;
        try {
          id = backend.id();
          slots[i].emplace(*id, backend.search(query, limit));
        } catch (...) {
          // Whatever went wrong inside the adapter (memory, a bug) is that
          // backend's warning; the others go on.
          slots[i].reset();
          if (id) {
            try {
              slots[i].emplace(*id, std::unexpected(failure_from_exception(std::current_exception(), "search")));
            } catch (...) {
              slots[i].reset();  // not even the warning could be held
            }
          }
        }
      });
    } catch (const std::system_error& e) {
      spawn_failure = SpawnFailure{e.what()};
      break;
    }
  }
  for (std::thread& w : workers) w.join();
  if (spawn_failure) return std::unexpected(std::move(*spawn_failure));

  std::vector<SearchOutcome> outcomes;
  outcomes.reserve(backends.size());
  for (auto& slot : slots) {
    if (slot) outcomes.push_back(std::move(*slot));
  }
  std::stable_sort(outcomes.begin(), outcomes.end(),
                   [](const SearchOutcome& a, const SearchOutcome& b) { return a.first < b.first; });
  return outcomes;
}

}  // namespace tavro
