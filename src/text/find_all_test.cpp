/*
 * Checks that find_all and a matcher fed by hand report the same start positions, overlaps
 * included, and that a visitor can end the search early.
 */
#include "text/find_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

TEST(FindAll, EveryOccurrenceOverlappingOnesToo) {
  struct Case {
    std::string text, pattern;
    std::vector<std::size_t> at;
  };
  const Case cases[] = {
      {"aaaa", "aa", {0, 1, 2}},
      {"abababab", "abab", {0, 2, 4}},
      {"abcabd abcabcabd", "abcabd", {0, 10}},  // a partial match hands over to the next
      {"xaxbxa", "a", {1, 5}},
      {"xyz", "a", {}},
      {"", "a", {}},
      {"ab", "abc", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> found;
    find_all(c.text, c.pattern, [&](std::size_t at) {
      found.push_back(at);
      return true;
    });
    EXPECT_EQ(found, c.at) << c.pattern << " in " << c.text;
    // Fed one byte at a time, the matcher sees each occurrence end.
    PatternMatcher matcher(c.pattern);
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      // A match is known at its last character, so the start is computed back: "aa" ending at
      // index 1 starts at 1 + 1 - 2 = 0.
      if (matcher.feed(c.text[i])) ends.push_back(i + 1 - c.pattern.size());
    }
    EXPECT_EQ(ends, c.at) << c.pattern << " fed from " << c.text;
  }
}

TEST(FindAll, StopsWhenTheVisitSaysSo) {
  std::vector<std::size_t> found;
  find_all("a a a", "a", [&](std::size_t at) {
    found.push_back(at);
    // Returns false at the second match, so the one at 4 must not be reported.
    return found.size() < 2;
  });
  EXPECT_EQ(found, (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace tavro
