#include "text/words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

#include "text/utf8.h"

namespace tavro {
namespace {

constexpr std::array<std::string_view, 40> kCommon = {
    "a",    "also", "an",   "and",   "are", "as",  "at",   "be",   "by",   "can",
    "for",  "from", "has",  "have",  "in",  "into", "is",  "it",   "its",  "of",
    "on",   "or",   "other", "that", "the", "their", "this", "to", "was",  "were",
    "which", "will", "with", "what", "how", "does", "do",  "i",    "my",   "about"};

bool word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

}  // namespace

std::vector<std::string> query_words(std::string_view query) {
  // Each word as typed, and its lower-case form, which decides repeats and
  // common words.
  std::vector<std::pair<std::string, std::string>> all;
  std::string word, lower;
  auto flush = [&] {
    if (!word.empty() && std::none_of(all.begin(), all.end(), [&](const auto& w) { return w.second == lower; })) {
      all.emplace_back(word, lower);
    }
    word.clear();
    lower.clear();
  };
  std::size_t pos = 0;
  while (pos < query.size() && all.size() < 4 * kMaxQueryWords) {
    std::size_t from = pos;
    char32_t c = next_code_point(query, pos);
    if (word_char(c)) {
      word.append(query.substr(from, pos - from));
      append_lower(lower, c);
    } else {
      flush();
    }
  }
  flush();
  std::vector<std::string> kept;
  for (const auto& [typed, folded] : all) {
    if (std::find(kCommon.begin(), kCommon.end(), folded) == kCommon.end()) kept.push_back(typed);
  }
  if (kept.empty()) {
    for (auto& w : all) kept.push_back(std::move(w.first));
  }
  if (kept.size() > kMaxQueryWords) kept.resize(kMaxQueryWords);
  return kept;
}

}  // namespace tavro
