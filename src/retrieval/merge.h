// Merges per-backend outcomes into one ranked hit list (score 1/(rank+1),
// interleaving backends rank by rank) and the warnings of failed backends.
#pragma once

#include <cstdint>
#include <vector>

#include "retrieval/fan_out.h"

namespace tavro {

struct Merged {
  std::vector<Hit> hits;
  std::vector<Warning> warnings;
};

// Keeps each backend's first `limit` hits; consumes the outcomes.
Merged merge_rank(std::vector<SearchOutcome> outcomes, std::uint64_t limit);

}  // namespace tavro
