#include "retrieval/merge.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tavro {
namespace {

// IEEE 754 total order key: larger means later in the total order.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

Merged merge_rank(std::vector<SearchOutcome> outcomes, std::uint64_t limit) {
  Merged merged;
  for (auto& [id, result] : outcomes) {
    std::string_view name = id.name();
    if (!result) {
      merged.warnings.push_back({name, result.error().display()});
      continue;
    }
    std::vector<RawHit>& raw = *result;
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), limit));
    for (std::size_t r = 0; r < keep; ++r) {
      merged.hits.push_back({name, std::move(raw[r].id), std::move(raw[r].title),
                             std::move(raw[r].snippet), 1.0 / (static_cast<double>(r) + 1.0)});
    }
  }
  std::stable_sort(merged.hits.begin(), merged.hits.end(), [](const Hit& a, const Hit& b) {
    std::int64_t ka = total_order_key(a.score), kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    if (a.backend != b.backend) return a.backend < b.backend;
    return a.id < b.id;
  });
  return merged;
}

}  // namespace tavro
