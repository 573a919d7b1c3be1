// Sends one query to every backend at once (the first on the calling thread,
// each other one on a worker thread of its own), and collects the outcomes
// sorted by backend identity.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/backend.h"

namespace tavro {

using SearchResult = std::expected<std::vector<RawHit>, BackendError>;

// What one backend's search came to: its hits or its error, and beside hits
// the warning of what it read past.
struct SearchOutcome {
  SearchOutcome(BackendId id, SearchResult result) : id(id), result(std::move(result)) {}
  SearchOutcome(BackendId id, SearchResult result, std::optional<BackendError> notice)
      : id(id), result(std::move(result)), notice(std::move(notice)) {}
  BackendId id;
  SearchResult result;
  std::optional<BackendError> notice;
};

// A worker thread could not be started; the ones already running were waited for.
struct SpawnFailure {
  std::string reason;
};

// One outcome per backend, sorted (stably) by BackendId. A worker that ends
// by an exception contributes its backend's error ("search failed: ...").
std::expected<std::vector<SearchOutcome>, SpawnFailure> fan_out_search(
    const std::vector<const Backend*>& backends, std::string_view query, std::uint64_t limit);

}  // namespace tavro
