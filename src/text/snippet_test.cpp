#include "text/snippet.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace {

const std::string kEllipsis = "\u2026";

// A body of `n` distinct-looking characters without whitespace: "abcd…".
std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(Snippet, EmptyOrBlankBodyGivesEmptyText) {
  EXPECT_EQ(snippet("", "x"), "");
  EXPECT_EQ(snippet(" \t\n\u00a0 ", ""), "");
}

TEST(Snippet, CollapsesWhitespaceAndKeepsCase) {
  EXPECT_EQ(snippet("  Hello \t\n  World\u2003again  ", "world"), "Hello World again");
  EXPECT_EQ(snippet("Caf\u00e9, na\u00efve!", "CAF\u00c9"), "Caf\u00e9, na\u00efve!");
}

TEST(Snippet, WindowAroundFirstMatch) {
  // 500 characters of filler with the match at position 300.
  std::string body = std::string(300, 'x') + "needle" + std::string(194, 'y');
  std::string expected = kEllipsis + body.substr(260, 160) + kEllipsis;
  EXPECT_EQ(snippet(body, "NEEDLE"), expected);

  std::string early = std::string(25, 'x') + "needle" + std::string(469, 'y');
  EXPECT_EQ(snippet(early, "needle"), early.substr(0, 160) + kEllipsis);
}

TEST(Snippet, LeadInBoundary) {
  std::string tail(300, 'z');
  for (std::size_t at : {39u, 40u, 41u}) {
    std::string body = std::string(at, 'x') + "q" + tail;
    std::string got = snippet(body, "q");
    bool lead = got.rfind(kEllipsis, 0) == 0;
    EXPECT_EQ(lead, at == 41) << at;
    std::size_t start = at >= 40 ? at - 40 : 0;
    std::string text = body.substr(start, 160);
    EXPECT_EQ(got, (lead ? kEllipsis : "") + text + kEllipsis) << at;
  }
}

TEST(Snippet, NoMatchGivesOpeningWindow) {
  EXPECT_EQ(snippet(letters(160), "zzz9"), letters(160));
  EXPECT_EQ(snippet(letters(161), "zzz9"), letters(160) + kEllipsis);
  EXPECT_EQ(snippet(letters(200), ""), letters(160) + kEllipsis);
  EXPECT_EQ(snippet("short", "a much longer query"), "short");
}

TEST(Snippet, MatchNearEndIsShorterWithoutTrailingEllipsis) {
  std::string body = letters(400) + "END";
  std::string got = snippet(body, "end");
  EXPECT_EQ(got, kEllipsis + body.substr(360));
}

TEST(Snippet, QueryWhitespaceIsNotNormalised) {
  std::string body = std::string(100, 'x') + " alpha\n\n beta " + std::string(100, 'x');
  std::string normalised = std::string(100, 'x') + " alpha beta " + std::string(100, 'x');
  // Single spaces match any run of body whitespace: the match is at 101.
  EXPECT_EQ(snippet(body, "alpha beta"), kEllipsis + normalised.substr(61));
  // A double space or a tab never matches: the opening window comes back.
  EXPECT_EQ(snippet(body, "alpha  beta"), normalised.substr(0, 160) + kEllipsis);
  EXPECT_EQ(snippet(body, "alpha\tbeta"), normalised.substr(0, 160) + kEllipsis);
  // A leading space matches the joiner before a word, never the body start.
  EXPECT_EQ(snippet(std::string(60, 'y') + " word", " word"), kEllipsis + std::string(40, 'y') + " word");
  EXPECT_EQ(snippet(" word" + std::string(300, 'y'), " word"), "word" + std::string(156, 'y') + kEllipsis);
}

TEST(Snippet, WindowStartingOnJoinerKeepsIt) {
  // The match's lead-in begins exactly on a collapsed whitespace run.
  std::string body = std::string(10, 'a') + "\n\n\n" + std::string(39, 'b') + "hit" + std::string(200, 'c');
  // Normalised: 10 a, 1 space (pos 10), 39 b (11..49), hit at 50: start 10.
  std::string got = snippet(body, "hit");
  std::string normalised = std::string(10, 'a') + " " + std::string(39, 'b') + "hit" + std::string(200, 'c');
  EXPECT_EQ(got, kEllipsis + normalised.substr(10, 160) + kEllipsis);
}

TEST(Snippet, CountsCodePointsNotBytes) {
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\U0001F600";
  std::string expected;
  for (int i = 0; i < 160; ++i) expected += "\U0001F600";
  EXPECT_EQ(snippet(emoji, ""), expected + kEllipsis);
}

TEST(Snippet, FoldsOneCharacterToOne) {
  // U+0130 folds to "i": the body's capital dotted I matches a plain i.
  EXPECT_EQ(snippet("\u0130stanbul", "istanbul"), "\u0130stanbul");
  EXPECT_EQ(snippet("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3"), "\u039f\u0394\u039f\u03a3");
}

TEST(Snippet, FirstOccurrenceOnlyAndOverlappingPrefixes) {
  std::string body = std::string(100, 'a') + "aab" + std::string(100, 'a') + "aab";
  // The first "aab" starts at 100: start 60, and the window reaches the end.
  std::string got = snippet(body, "AAB");
  EXPECT_EQ(got, kEllipsis + body.substr(60));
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
