// Sends one query to every backend at once (the first on the calling thread,
// each other one on a worker thread of its own), and collects the outcomes
// sorted by backend identity.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "backends/backend.h"

namespace tavro {

using SearchResult = std::expected<std::vector<RawHit>, BackendError>;
using SearchOutcome = std::pair<BackendId, SearchResult>;

// A worker thread could not be started; the ones already running were waited for.
struct SpawnFailure {
  std::string reason;
};

// One outcome per backend, sorted (stably) by BackendId. A worker that ends
// by an exception contributes its backend's error ("search failed: ...").
std::expected<std::vector<SearchOutcome>, SpawnFailure> fan_out_search(
    const std::vector<const Backend*>& backends, std::string_view query, std::uint64_t limit);

}  // namespace tavro
