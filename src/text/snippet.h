// The short excerpt every adapter cuts from a hit's text: up to 160
// characters of the whitespace-collapsed text, starting 40 characters before
// the first case-insensitive occurrence of the query.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

inline constexpr std::size_t kSnippetWidth = 160;
inline constexpr std::size_t kSnippetLeadIn = 40;

// Both arguments are valid UTF-8. Runs in time linear in the body and query.
std::string snippet(std::string_view body, std::string_view query);

}  // namespace tavro
