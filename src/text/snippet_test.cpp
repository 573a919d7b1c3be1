#include "text/snippet.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

const std::string kEllipsis = "\u2026";

// A body of `n` distinct-looking characters without whitespace: "abcd…".
std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

std::string repeated(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A window of 160 characters around the query's first match (40 before
// it), whitespace collapsed, case kept, "…" where the body goes on.
TEST(Snippet, Cases) {
  const std::string needle_body = std::string(300, 'x') + "needle" + std::string(194, 'y');
  const std::string early = std::string(25, 'x') + "needle" + std::string(469, 'y');
  const std::string near_end = letters(400) + "END";
  const std::string tail(300, 'z');
  const std::string spaced = std::string(100, 'x') + " alpha\n\n beta " + std::string(100, 'x');
  const std::string normalised = std::string(100, 'x') + " alpha beta " + std::string(100, 'x');
  const std::string joiner = std::string(10, 'a') + "\n\n\n" + std::string(39, 'b') + "hit" + std::string(200, 'c');
  const std::string joiner_normalised = std::string(10, 'a') + " " + std::string(39, 'b') + "hit" + std::string(200, 'c');
  const std::string overlapping = std::string(100, 'a') + "aab" + std::string(100, 'a') + "aab";
  struct Case {
    std::string name, body, query, expected;
  };
  const Case cases[] = {
      {"an empty body", "", "x", ""},
      {"a blank body", " \t\n\u00a0 ", "", ""},
      {"whitespace collapses, case stays", "  Hello \t\n  World\u2003again  ", "world", "Hello World again"},
      {"accented letters match across case", "Caf\u00e9, na\u00efve!", "CAF\u00c9", "Caf\u00e9, na\u00efve!"},
      {"a window around the first match", needle_body, "NEEDLE", kEllipsis + needle_body.substr(260, 160) + kEllipsis},
      {"a match near the start", early, "needle", early.substr(0, 160) + kEllipsis},
      // The lead-in of 40 characters: "…" only when the window starts later.
      {"a match at 39", std::string(39, 'x') + "q" + tail, "q", std::string(39, 'x') + "q" + tail.substr(0, 120) + kEllipsis},
      {"a match at 40", std::string(40, 'x') + "q" + tail, "q", std::string(40, 'x') + "q" + tail.substr(0, 119) + kEllipsis},
      {"a match at 41", std::string(41, 'x') + "q" + tail, "q",
       kEllipsis + std::string(40, 'x') + "q" + tail.substr(0, 119) + kEllipsis},
      // No match: the opening window.
      {"no match, 160 characters", letters(160), "zzz9", letters(160)},
      {"no match, 161 characters", letters(161), "zzz9", letters(160) + kEllipsis},
      {"an empty query", letters(200), "", letters(160) + kEllipsis},
      {"a query longer than the body", "short", "a much longer query", "short"},
      {"a match near the end", near_end, "end", kEllipsis + near_end.substr(360)},
      // Single spaces in the query match any run of body whitespace; a
      // double space or a tab never matches.
      {"a space matches a run", spaced, "alpha beta", kEllipsis + normalised.substr(61)},
      {"a double space matches nothing", spaced, "alpha  beta", normalised.substr(0, 160) + kEllipsis},
      {"a tab matches nothing", spaced, "alpha\tbeta", normalised.substr(0, 160) + kEllipsis},
      // A leading space matches the joiner before a word, never the body start.
      {"a leading space after text", std::string(60, 'y') + " word", " word", kEllipsis + std::string(40, 'y') + " word"},
      {"a leading space at the start", " word" + std::string(300, 'y'), " word", "word" + std::string(156, 'y') + kEllipsis},
      // The lead-in begins exactly on a collapsed whitespace run.
      {"a window starting on a joiner", joiner, "hit", kEllipsis + joiner_normalised.substr(10, 160) + kEllipsis},
      {"code points, not bytes", repeated("\U0001F600", 200), "", repeated("\U0001F600", 160) + kEllipsis},
      // One character folds to one: U+0130 matches a plain i.
      {"a dotted capital I", "\u0130stanbul", "istanbul", "\u0130stanbul"},
      {"Greek capitals", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", "\u039f\u0394\u039f\u03a3"},
      {"the first of overlapping matches", overlapping, "AAB", kEllipsis + overlapping.substr(60)},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet(c.body, c.query), c.expected) << c.name;
}

TEST(WordsSnippet, WindowAroundTheEarliestWordOrItsHead) {
  const std::string pad(100, 'x');
  const std::string body = "Intro. " + pad + " the nightly BACKUPS " + pad + " tested restore";
  struct Case {
    std::vector<std::string> words;
    std::string starts;  // what the excerpt begins with
  };
  const Case cases[] = {
      // The earliest of the words decides, whichever is listed first.
      {{"restore", "backups"}, "\u2026" + std::string(27, 'x') + " the nightly BACKUPS"},
      // A word found nowhere whole is looked for by its head: "restoring"
      // by "restor".
      {{"restoring"}, "\u2026" + std::string(32, 'x') + " tested restore"},
      // Found near the start: the excerpt is the opening.
      {{"intro"}, "Intro. xxx"},
      // Nothing found, not even a head of five characters: the opening.
      {{"zebra", "qqqqqqq"}, "Intro. xxx"},
      {{}, "Intro. xxx"},
  };
  for (const Case& c : cases) {
    std::string got = words_snippet(body, c.words);
    EXPECT_TRUE(got.starts_with(c.starts)) << got;
  }
}

}  // namespace
}  // namespace tavro
