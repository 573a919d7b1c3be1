// The words of a query for a full-text search: what a store's analyzer
// should see, without the punctuation it would keep as tokens of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// More words than any question holds; a longer query keeps its first ones,
// so that a pasted page cannot build a statement of unbounded size.
inline constexpr std::size_t kMaxQueryWords = 32;

// The runs of letters, digits and combining marks of valid UTF-8 `query`, as
// typed (a store folds case its own way: lower-casing one character at a
// time here would turn "İstanbul" into a word Joplin never indexed), in
// order of first appearance, without repeats in any case, at most
// kMaxQueryWords.
// Very common English words ("the", "of", "and"…) are left out: nearly
// every document holds them, so they add nothing to a ranking, yet a store
// would still walk every record that holds them. A query of nothing but
// such words keeps them.
std::vector<std::string> query_words(std::string_view query);

}  // namespace tavro
