#include "text/bm25.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "text/utf8.h"

namespace tavro {
namespace {

// The characters of a word, as query_words reads them: letters, digits and
// combining marks.
bool word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Folds words the way the store does before matching: case folded, and a
// Latin letter with diacritics ("é", "Ü", "ñ") taken as its plain letter, so
// that "cafe" counts in "Café" as the store found it there. Keeps the state
// of one word: a combining accent written after a plain letter is dropped.
class Folder {
 public:
  void reset() { after_ascii_ = false; }

  void add(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(ascii_lower(c));
      after_ascii_ = ascii_letter(c);
      return;
    }
    if (c >= 0x300 && c <= 0x36F && after_ascii_) return;  // combining diacritical marks
    auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    if (char32_t base = latin_base(folded); base != 0) {
      out.push_back(ascii_lower(base));
      after_ascii_ = true;
      return;
    }
    append_utf8(out, folded);
    after_ascii_ = false;
  }

 private:
  // The plain letter of a Latin letter with diacritics (its canonical
  // decomposition: the letter, then combining marks), else 0.
  static char32_t latin_base(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (nfd == nullptr) return 0;
    UChar parts[8];
    status = U_ZERO_ERROR;
    int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), parts, 8, &status);
    if (U_FAILURE(status) || n < 2 || !ascii_letter(parts[0])) return 0;
    for (int32_t i = 1; i < n; ++i) {
      if (parts[i] < 0x300 || parts[i] > 0x36F) return 0;
    }
    return parts[0];
  }

  bool after_ascii_ = false;
};

// What scoring needs of one field of a note: its length in words and how
// many of them each query word starts.
struct FieldCounts {
  std::size_t length = 0;
  std::vector<std::size_t> hits;
};

FieldCounts count_field(std::string_view text, const std::vector<std::string>& words) {
  FieldCounts counts;
  counts.hits.assign(words.size(), 0);
  text = bm25_prefix(text);
  std::string token;
  Folder folder;
  auto flush = [&] {
    if (token.empty()) return;
    ++counts.length;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (token.starts_with(words[i])) ++counts.hits[i];
    }
    token.clear();
    folder.reset();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (word_char(c)) {
      folder.add(token, c);
    } else {
      flush();
    }
  }
  flush();
  return counts;
}

// The words folded as the texts are, each once.
std::vector<std::string> folded_words(std::span<const std::string> words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    std::string f;
    Folder folder;
    std::size_t pos = 0;
    while (pos < w.size()) folder.add(f, next_code_point(w, pos));
    if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<Bm25Score> bm25_scores(std::span<const Bm25Note> notes, std::span<const std::string> words,
                                   const Bm25Weights& weights) {
  std::vector<std::string> folded = folded_words(words);
  std::vector<FieldCounts> titles, bodies;
  titles.reserve(notes.size());
  bodies.reserve(notes.size());
  std::vector<std::size_t> holding(folded.size(), 0);  // notes holding each word
  double title_words = 0, body_words = 0;
  for (const Bm25Note& note : notes) {
    titles.push_back(count_field(note.title, folded));
    bodies.push_back(count_field(note.body, folded));
    title_words += static_cast<double>(titles.back().length);
    body_words += static_cast<double>(bodies.back().length);
    for (std::size_t i = 0; i < folded.size(); ++i) {
      if (titles.back().hits[i] + bodies.back().hits[i] > 0) ++holding[i];
    }
  }
  const double n = static_cast<double>(notes.size());
  std::vector<double> idf(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    double df = static_cast<double>(holding[i]);
    idf[i] = std::log(1.0 + (n - df + 0.5) / (df + 0.5));
  }
  auto saturated = [&](std::size_t hits, std::size_t length, double average) {
    if (hits == 0) return 0.0;
    double tf = static_cast<double>(hits);
    double norm = average > 0 ? 1 - weights.b + weights.b * static_cast<double>(length) / average : 1;
    return tf * (weights.k1 + 1) / (tf + weights.k1 * norm);
  };
  const double title_avg = n > 0 ? title_words / n : 0, body_avg = n > 0 ? body_words / n : 0;
  std::vector<Bm25Score> scores(notes.size());
  for (std::size_t d = 0; d < notes.size(); ++d) {
    for (std::size_t i = 0; i < folded.size(); ++i) {
      std::size_t in_title = titles[d].hits[i], in_body = bodies[d].hits[i];
      if (in_title + in_body == 0) continue;
      ++scores[d].words_found;
      scores[d].score += idf[i] * (weights.title * saturated(in_title, titles[d].length, title_avg) +
                                   saturated(in_body, bodies[d].length, body_avg));
    }
    if (!folded.empty()) {
      scores[d].score *= static_cast<double>(scores[d].words_found) / static_cast<double>(folded.size());
    }
  }
  return scores;
}

bool bm25_matches(std::string_view text, std::span<const std::string> words) {
  FieldCounts counts = count_field(text, folded_words(words));
  return std::any_of(counts.hits.begin(), counts.hits.end(), [](std::size_t n) { return n > 0; });
}

std::vector<std::size_t> bm25_rank(std::span<const Bm25Note> notes, std::span<const std::string> words,
                                   const Bm25Weights& weights) {
  std::vector<Bm25Score> scores = bm25_scores(notes, words, weights);
  const std::size_t all = folded_words(words).size();
  std::vector<bool> every(notes.size());
  for (std::size_t d = 0; d < notes.size(); ++d) every[d] = notes[d].holds_every_word || scores[d].words_found == all;
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (every[a] != every[b]) return static_cast<bool>(every[a]);
    return scores[a].score > scores[b].score;
  });
  return order;
}

std::string_view bm25_prefix(std::string_view text) {
  if (text.size() <= kScoredPrefix) return text;
  std::size_t n = kScoredPrefix;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace tavro
