// Finding every occurrence of a pattern, overlapping ones too, in time
// linear in the text however the pattern repeats itself (Knuth-Morris-
// Pratt): a fresh search from each candidate position would cost text times
// pattern on a body that almost matches everywhere, and masking a secret
// must look at every byte a service sent.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace tavro {

// A non-empty pattern fed one byte at a time, for texts that arrive as a
// stream of bytes (the characters an escaped text stands for).
class PatternMatcher {
 public:
  explicit PatternMatcher(std::string_view pattern);

  // Takes the next byte; true when the pattern ends with it.
  bool feed(char b) {
    while (matched_ > 0 && b != pattern_[matched_]) matched_ = border_[matched_ - 1];
    if (b == pattern_[matched_]) ++matched_;
    if (matched_ < pattern_.size()) return false;
    matched_ = border_[matched_ - 1];
    return true;
  }

  // Whether no occurrence is under way: only the pattern's first byte can
  // start one.
  bool idle() const { return matched_ == 0; }

 private:
  std::string_view pattern_;
  // border_[i]: the longest proper prefix of pattern_[0..i] that also ends it.
  std::vector<std::size_t> border_;
  std::size_t matched_ = 0;  // bytes of the pattern matched so far
};

// Calls `visit(at)` for every occurrence of the non-empty `pattern` in
// `text`, from left to right, until it returns false.
template <class Visit>
void find_all(std::string_view text, std::string_view pattern, Visit visit) {
  PatternMatcher matcher(pattern);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (matcher.idle()) {
      // Nothing under way: skip straight to where the pattern could start,
      // which keeps the usual text without it at memchr speed.
      const void* next = std::memchr(text.data() + i, pattern[0], text.size() - i);
      if (next == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const char*>(next) - text.data());
    }
    if (matcher.feed(text[i]) && !visit(i + 1 - pattern.size())) return;
  }
}

}  // namespace tavro
