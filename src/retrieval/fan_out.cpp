#include "retrieval/fan_out.h"

#include "backends/guard.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

namespace tavro {

namespace {

// One backend's search into its slot. Whatever goes wrong inside the
// adapter (memory, a bug) becomes that backend's warning; the others go on.
void search_into(std::optional<SearchOutcome>& slot, const Backend& backend, std::string_view query,
                 std::uint64_t limit) noexcept {
  std::optional<BackendId> id;
  try {
    id = backend.id();
    auto found = backend.search_hits(query, limit);
    if (found) {
      slot.emplace(*id, std::move(found->hits), std::move(found->notice));
    } else {
      slot.emplace(*id, std::unexpected(std::move(found.error())));
    }
  } catch (...) {
    slot.reset();
    if (id) {
      try {
        slot.emplace(*id, std::unexpected(failure_from_exception(std::current_exception(), "search")));
      } catch (...) {
        slot.reset();  // not even the warning could be held
      }
    }
  }
}

}  // namespace

std::expected<std::vector<SearchOutcome>, SpawnFailure> fan_out_search(
    const std::vector<const Backend*>& backends, std::string_view query, std::uint64_t limit) {
  // Each thread writes only its own slot; the calling thread reads the slots
  // after joining, so no further synchronisation is needed.
  std::vector<std::optional<SearchOutcome>> slots(backends.size());
  std::optional<SpawnFailure> spawn_failure;
  // The first backend is asked on the calling thread, the others on one
  // worker each: one thread, stack and allocator arena fewer to set up, and
  // none at all for a single backend.
  std::vector<std::thread> workers;
  workers.reserve(backends.size());
  for (std::size_t i = 1; i < backends.size(); ++i) {
    try {
      workers.emplace_back([&slots, &backends, query, limit, i] { search_into(slots[i], *backends[i], query, limit); });
    } catch (const std::system_error& e) {
      spawn_failure = SpawnFailure{e.what()};
      break;
    }
  }
  if (!spawn_failure && !backends.empty()) search_into(slots[0], *backends[0], query, limit);
  for (std::thread& w : workers) w.join();
  if (spawn_failure) return std::unexpected(std::move(*spawn_failure));

  std::vector<SearchOutcome> outcomes;
  outcomes.reserve(backends.size());
  for (auto& slot : slots) {
    if (slot) outcomes.push_back(std::move(*slot));
  }
  std::stable_sort(outcomes.begin(), outcomes.end(),
                   [](const SearchOutcome& a, const SearchOutcome& b) { return a.id < b.id; });
  return outcomes;
}

}  // namespace tavro
