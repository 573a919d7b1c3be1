#include "text/bm25.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavro {
namespace {

struct RankCase {
  std::string name;
  std::vector<Bm25Note> notes;  // each named by its title
  std::vector<std::string> words;
  std::vector<std::string_view> best_first;
};

TEST(Bm25, RanksTheNotesAStoreFound) {
  const std::string past_cap = std::string(kScoredPrefix - 2, 'x') + " \u00e9t\u00e9 beta";  // cut inside "é"
  const RankCase cases[] = {
      {"every word before one word, however often",
       {{"one", "alpha alpha alpha alpha"}, {"both", "alpha beta and a longer text around them"}},
       {"alpha", "beta"},
       {"both", "one"}},
      {"a rare word weighs more than a common one",
       {{"c1", "common words"}, {"c2", "common words"}, {"rare", "rare words"}, {"c3", "common words"}},
       {"common", "rare"},
       {"rare", "c1", "c2", "c3"}},
      {"more of a word in a text of the same length ranks higher",
       {{"once", "gamma x y z"}, {"twice", "gamma gamma y z"}, {"none", "x y z w"}},
       {"gamma"},
       {"twice", "once", "none"}},
      {"words match the start of a text's words, not their middle",
       {{"inside", "aback"}, {"start", "backups"}},
       {"back"},
       {"start", "inside"}},
      {"case and Latin diacritics are folded",
       {{"plain", "x y"}, {"greek", "\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2"}, {"cafe", "Caf\u00e9"},
        {"decomposed", "cafe\u0301s"}},
       {"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", "CAFE"},
       {"greek", "cafe", "decomposed", "plain"}},
      {"a body is scored on its first kScoredPrefix bytes",
       {{"late", past_cap}, {"early", "y beta"}},
       {"beta"},
       {"early", "late"}},
      {"a note the store says holds every word goes first",
       {{"said", past_cap, true}, {"seen", "alpha"}, {"one", "beta"}},
       {"alpha", "beta"},
       {"said", "seen", "one"}},
      {"a title counts as well as a body",
       {{"z", "y"}, {"delta notes", "y"}, {"x", "delta"}},
       {"Delta"},
       {"x", "delta notes", "z"}},
  };
  for (const RankCase& c : cases) {
    std::vector<std::size_t> order = bm25_rank(c.notes, c.words);
    std::vector<std::string_view> got;
    for (std::size_t i : order) got.push_back(c.notes[i].title);
    EXPECT_EQ(got, c.best_first) << c.name;
  }
}

TEST(Bm25, ScoresFollowTheFormula) {
  // Two notes, one of them holding the word once in a body as long as the
  // average: idf = ln(1 + (2 - 1 + 0.5) / (1 + 0.5)) = ln 2, and the
  // saturated frequency of one hit at average length is 1.
  const std::vector<Bm25Note> notes = {{"t", "omega x"}, {"t", "y z"}};
  const std::vector<std::string> words = {"omega"};
  auto scores = bm25_scores(notes, words);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_NEAR(scores[0].score, std::log(2.0), 1e-12);
  EXPECT_EQ(scores[0].words_found, 1u);
  EXPECT_EQ(scores[1].score, 0.0);
  // In the title, it counts for the title's weight.
  const std::vector<Bm25Note> titled = {{"omega", "x"}, {"t", "y"}};
  EXPECT_NEAR(bm25_scores(titled, words)[0].score, 0.5 * std::log(2.0), 1e-12);
  EXPECT_NEAR(bm25_scores(titled, words, {.title = 1.0})[0].score, std::log(2.0), 1e-12);
  // A note holding one of two words keeps half its score.
  const std::vector<std::string> two = {"omega", "psi"};
  EXPECT_NEAR(bm25_scores(notes, two)[0].score, 0.5 * std::log(2.0), 1e-12);
  // Matching alone, as the scores count it.
  EXPECT_TRUE(bm25_matches("Omegas and more", words));
  EXPECT_FALSE(bm25_matches("the Big Omega", std::vector<std::string>{"mega", "psi"}));
  // A word given twice, in two cases, counts once; no notes, no scores.
  EXPECT_EQ(bm25_scores(notes, std::vector<std::string>{"omega", "OMEGA"})[0].words_found, 1u);
  EXPECT_TRUE(bm25_scores({}, words).empty());
}

}  // namespace
}  // namespace tavro
