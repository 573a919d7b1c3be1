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

// How the merged list treats a document that several stores hold under the
// same id (as ingest stores it): one hit per finding, or one hit per
// document that names every store holding it.
enum class Listing : std::uint8_t { EveryFinding, OnePerDocument };

// Keeps each backend's first `limit` hits; consumes the outcomes. With
// OnePerDocument the copies of a document become its best-ranked copy, which
// keeps that copy's score and names the stores in `backends`; at equal
// scores the hits of stores that rank over all their documents (SurrealDB,
// Vertex AI) come before Joplin's, which are ranked over its finds alone.
Merged merge_rank(std::vector<SearchOutcome> outcomes, std::uint64_t limit,
                  Listing listing = Listing::EveryFinding);

}  // namespace tavro
