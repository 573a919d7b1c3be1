// The short excerpt every adapter cuts from a hit's text: up to 160
// characters of the whitespace-collapsed text, starting 40 characters before
// the first case-insensitive occurrence of the query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

inline constexpr std::size_t kSnippetWidth = 160;
inline constexpr std::size_t kSnippetLeadIn = 40;

// Both arguments are valid UTF-8. Runs in time linear in the body and query.
std::string snippet(std::string_view body, std::string_view query);

// The same excerpt around the earliest place where any of `words` occurs
// (case-insensitively, inside a longer word too), each word looked for by
// its stem-like head, as a store's stemmer matches "tested" for "tests":
// up to three characters shorter, five or more kept. When none occurs the
// excerpt starts at the body's beginning. One pass over the body.
std::string words_snippet(std::string_view body, const std::vector<std::string>& words);

}  // namespace tavro
