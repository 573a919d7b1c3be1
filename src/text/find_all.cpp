/*
 * Builds a pattern's border table in one pass, extending or shortening the previous border at each
 * character.
 */
#include "text/find_all.h"

namespace tavro {

PatternMatcher::PatternMatcher(std::string_view pattern) : pattern_(pattern), border_(pattern.size(), 0) {
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border_[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border_[i] = k;
  }
}

}  // namespace tavro
