// Finding every occurrence of a pattern, overlapping ones too, in time
// linear in the text however the pattern repeats itself (Knuth-Morris-
// Pratt): a fresh search from each candidate position would cost text times
// pattern on a body that almost matches everywhere, and masking a secret
// must look at every byte a service sent.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// A non-empty pattern fed one character at a time, for texts that arrive as
// a stream (the bytes an escaped text stands for, the folded characters of
// a body). It keeps its own copy of the pattern.
template <class Char>
class BasicPatternMatcher {
 public:
  explicit BasicPatternMatcher(std::basic_string_view<Char> pattern) : pattern_(pattern), border_(pattern.size(), 0) {
    for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = border_[k - 1];
      if (pattern_[i] == pattern_[k]) ++k;
      border_[i] = k;
    }
  }

  std::size_t size() const { return pattern_.size(); }

  // Takes the next character; true when the pattern ends with it.
  bool feed(Char c) {
    while (matched_ > 0 && c != pattern_[matched_]) matched_ = border_[matched_ - 1];
    if (c == pattern_[matched_]) ++matched_;
    if (matched_ < pattern_.size()) return false;
    matched_ = border_[matched_ - 1];
    return true;
  }

  // Whether no occurrence is under way: only the pattern's first character
  // can start one.
  bool idle() const { return matched_ == 0; }

 private:
  std::basic_string<Char> pattern_;
  // border_[i]: the longest proper prefix of pattern_[0..i] that also ends it.
  std::vector<std::size_t> border_;
  std::size_t matched_ = 0;  // characters of the pattern matched so far
};

using PatternMatcher = BasicPatternMatcher<char>;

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
