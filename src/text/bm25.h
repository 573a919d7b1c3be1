// Ranks the notes a store found for a words search by Okapi BM25, computed
// over those notes alone, for a store whose own order is poor.
//
// A word counts where the store matched it: a token (a run of letters,
// digits and marks, as query_words reads words) that starts with the word,
// both case-folded and with Latin diacritics dropped, nothing stemmed.
// Only a bounded prefix of each text is read, so a note of megabytes costs
// what one of kScoredPrefix bytes costs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// How much of a title or body is scored: its first 64 KiB (some 10,000
// words), far more than a note needs to show what it is about.
inline constexpr std::size_t kScoredPrefix = 64 * 1024;

// The part of valid UTF-8 `text` that scoring reads: its first
// kScoredPrefix bytes, ending on a character's boundary.
std::string_view bm25_prefix(std::string_view text);

// BM25's usual constants, and the weight of a title's score against the
// body's: a title is a few words, so BM25's length normalisation alone would
// make one word there weigh as much as a paragraph about it.
struct Bm25Weights {
  double k1 = 1.2;
  double b = 0.75;
  double title = 0.5;
};

// One note found by the store (valid UTF-8). `holds_every_word` is set when
// the store said so (its all-words search found it).
struct Bm25Note {
  std::string_view title;
  std::string_view body;
  bool holds_every_word = false;
};

struct Bm25Score {
  double score = 0;
  // Distinct words of the query found in the scored text.
  std::size_t words_found = 0;
};

// Each note's score for `words` (as query_words gives them), in the notes'
// order: the sum over the words of idf x (title weight x BM25 term of the
// title + BM25 term of the body), times the share of the words the note
// holds (the coordination factor of Lucene's classic scoring). A word's IDF,
// ln(1 + (N - n + 0.5) / (n + 0.5)), and the average lengths are those of
// `notes`, which is all a store's answer tells: a word most of them hold
// weighs little, and the coordination factor makes up for what IDF over so
// few notes misses (a note holding more of the words is likelier the one).
std::vector<Bm25Score> bm25_scores(std::span<const Bm25Note> notes, std::span<const std::string> words,
                                   const Bm25Weights& weights = {});

// Whether any of `words` starts a word of `text`'s scored prefix, as the
// scores count them.
bool bm25_matches(std::string_view text, std::span<const std::string> words);

// Indexes of `notes`, best first: the notes holding every word (as the
// store said, or as their scored text shows) before the others, each group
// by score, ties in the given order.
std::vector<std::size_t> bm25_rank(std::span<const Bm25Note> notes, std::span<const std::string> words,
                                   const Bm25Weights& weights = {});

}  // namespace tavro
