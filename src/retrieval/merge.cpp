#include "retrieval/merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavro {
namespace {

// IEEE 754 total order key: larger means later in the total order.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool ranks_before(const Hit& a, const Hit& b) {
  std::int64_t ka = total_order_key(a.score), kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  if (a.backend != b.backend) return a.backend < b.backend;
  return a.id < b.id;
}

// Joplin's words hits are ranked over the notes its search found, the other
// stores' over every document they hold (SurrealDB's full-text index,
// Vertex AI's corpus): at the same place, theirs is the better-founded
// guess. On Debian's package descriptions that order made the pair better
// than either store alone; naming documents that more stores hold first
// made it worse (docs/performance.md).
int place_among_equals(std::string_view backend) { return backend == BackendId(BackendId::Joplin).name() ? 1 : 0; }

bool ranks_before_in_words(const Hit& a, const Hit& b) {
  std::int64_t ka = total_order_key(a.score), kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  int pa = place_among_equals(a.backend), pb = place_among_equals(b.backend);
  if (pa != pb) return pa < pb;
  if (a.backend != b.backend) return a.backend < b.backend;
  return a.id < b.id;
}

// The hits, ranked, with the copies of one document folded into the first
// (best) of them, which names every store that holds it.
std::vector<Hit> one_per_document(std::vector<Hit> ranked) {
  std::vector<Hit> kept;
  kept.reserve(ranked.size());
  std::unordered_map<std::string, std::size_t> seen;  // id -> place in `kept`
  seen.reserve(ranked.size());
  for (Hit& hit : ranked) {
    auto [at, fresh] = seen.try_emplace(hit.id, kept.size());
    if (fresh) {
      hit.backends = {hit.backend};
      kept.push_back(std::move(hit));
      continue;
    }
    std::vector<std::string_view>& names = kept[at->second].backends;
    if (std::find(names.begin(), names.end(), hit.backend) == names.end()) names.push_back(hit.backend);
  }
  // The names sort as the backends do: joplin, surreal, vertex.
  for (Hit& hit : kept) std::sort(hit.backends.begin(), hit.backends.end());
  return kept;
}

}  // namespace

Merged merge_rank(std::vector<SearchOutcome> outcomes, std::uint64_t limit, Listing listing) {
  Merged merged;
  for (SearchOutcome& outcome : outcomes) {
    std::string_view name = outcome.id.name();
    if (!outcome.result) {
      merged.warnings.push_back({name, outcome.result.error().display()});
      continue;
    }
    if (outcome.notice) merged.warnings.push_back({name, outcome.notice->display()});
    std::vector<RawHit>& raw = *outcome.result;
    if (listing == Listing::OnePerDocument) {
      // A document a store lists again takes no place of its own: the
      // places go to `limit` different documents.
      std::unordered_set<std::string> seen;
      std::uint64_t r = 0;
      for (RawHit& hit : raw) {
        if (r == limit) break;
        if (!seen.insert(hit.id).second) continue;
        merged.hits.push_back({name, std::move(hit.id), std::move(hit.title), std::move(hit.snippet),
                               1.0 / (static_cast<double>(r) + 1.0), {}});
        ++r;
      }
      continue;
    }
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), limit));
    for (std::size_t r = 0; r < keep; ++r) {
      merged.hits.push_back({name, std::move(raw[r].id), std::move(raw[r].title), std::move(raw[r].snippet),
                             1.0 / (static_cast<double>(r) + 1.0), {}});
    }
  }
  if (listing == Listing::EveryFinding) {
    std::stable_sort(merged.hits.begin(), merged.hits.end(), ranks_before);
  } else {
    // Ranked first, so that each document keeps its best-placed copy and
    // the folded list stays in that order.
    std::stable_sort(merged.hits.begin(), merged.hits.end(), ranks_before_in_words);
    merged.hits = one_per_document(std::move(merged.hits));
  }
  return merged;
}

}  // namespace tavro
