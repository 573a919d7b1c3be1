#include "text/snippet.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "text/find_all.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// One character of the normalised body: where it comes from in the body, or
// a joiner standing for a run of whitespace just before `at`.
struct Origin {
  std::size_t at = 0;
  bool joiner = false;
};

// Walks the body as its whitespace-collapsed form, one character at a time,
// without building it.
class Normalised {
 public:
  explicit Normalised(std::string_view s) : s_(s) {}

  // Continues after the character at `from`: a joiner resumes at the next
  // word; the word's own character is then produced again.
  Normalised(std::string_view s, Origin from) : s_(s), pos_(from.at), started_(true) {}

  bool next(char32_t& c, Origin& origin) {
    std::size_t p = pos_;
    bool space = false;
    while (p < s_.size()) {
      std::size_t q = p;
      if (!is_unicode_space(next_code_point(s_, q))) break;
      space = true;
      p = q;
    }
    if (p >= s_.size()) return false;
    if (space && started_) {
      pos_ = p;
      c = U' ';
      origin = {p, true};
      return true;
    }
    started_ = true;
    origin = {p, false};
    c = next_code_point(s_, p);
    pos_ = p;
    return true;
  }

  std::size_t pos() const { return pos_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool started_ = false;
};

char32_t fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// The folded query, found in linear time even in adversarial texts.
BasicPatternMatcher<char32_t> matcher_of(std::string_view query) {
  std::u32string folded;
  std::size_t pos = 0;
  while (pos < query.size()) folded.push_back(fold(next_code_point(query, pos)));
  return BasicPatternMatcher<char32_t>(folded);
}

// Where the window starts: 40 characters before the first match of any of
// the patterns, or the beginning of the body. One pass over the body,
// decoding each character once, however many patterns there are; the
// origins of the last Q + 40 normalised characters (Q the longest pattern)
// are kept in a ring so the window start is at hand when a match ends.
Origin window_start(std::string_view body, const std::vector<std::string_view>& patterns, bool& cut_front) {
  cut_front = false;
  std::vector<BasicPatternMatcher<char32_t>> matchers;
  std::size_t longest = 0;
  for (std::string_view p : patterns) {
    auto m = matcher_of(p);
    // A pattern longer than the body (in bytes, hence in characters) never matches.
    if (m.size() == 0 || m.size() > body.size()) continue;
    longest = std::max(longest, m.size());
    matchers.push_back(std::move(m));
  }
  if (matchers.empty()) return {};
  std::size_t ring = std::bit_ceil(longest + kSnippetLeadIn + 1);
  std::vector<Origin> recent(ring);
  const std::size_t mask = ring - 1;

  std::size_t k = 0;  // index of the next normalised character
  // Called for each normalised character; true when the search is over.
  auto take = [&](char32_t folded, Origin origin, Origin& start) {
    recent[k & mask] = origin;
    const BasicPatternMatcher<char32_t>* hit = nullptr;
    for (auto& m : matchers) {
      // Of matches ending here, the longest began first.
      if (m.feed(folded) && (!hit || m.size() > hit->size())) hit = &m;
    }
    ++k;
    if (!hit) return false;
    std::size_t first = k - hit->size();
    if (first > kSnippetLeadIn) {
      cut_front = true;
      start = recent[(first - kSnippetLeadIn) & mask];
    }
    return true;
  };

  Origin start;
  bool space = false;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t at = pos;
    auto b = static_cast<unsigned char>(body[pos]);
    char32_t c;
    if (b < 0x80) {
      ++pos;
      if (ascii_space(b)) {
        space = k > 0;
        continue;
      }
      c = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    } else {
      c = next_code_point(body, pos);
      if (is_unicode_space(c)) {
        space = k > 0;
        continue;
      }
      c = fold(c);
    }
    if (space) {
      space = false;
      if (take(U' ', {at, true}, start)) return start;
    }
    if (take(c, {at, false}, start)) return start;
  }
  return {};
}

// The excerpt from `start` (the body's beginning unless `cut_front`).
std::string excerpt(std::string_view body, Origin start, bool cut_front) {
  Normalised n = cut_front ? Normalised(body, start) : Normalised(body);
  std::string out;
  if (cut_front) out = "\u2026";
  std::size_t taken = 0;
  if (cut_front && start.joiner) {
    out.push_back(' ');
    taken = 1;
  }
  char32_t c;
  Origin origin;
  bool more = false;
  while (n.next(c, origin)) {
    if (taken == kSnippetWidth) {
      more = true;
      break;
    }
    if (origin.joiner) {
      out.push_back(' ');
    } else {
      out.append(body.substr(origin.at, n.pos() - origin.at));
    }
    ++taken;
  }
  if (more) out += "\u2026";
  return out;
}

}  // namespace

std::string snippet(std::string_view body, std::string_view query) {
  bool cut_front = false;
  Origin start = window_start(body, {query}, cut_front);
  return excerpt(body, start, cut_front);
}

std::string words_snippet(std::string_view body, const std::vector<std::string>& words) {
  // Each word by its stem-like head: English endings are short, so up to
  // three characters off, keeping five or more ("restoring" is looked for
  // as "restor", which "restore" holds too).
  std::vector<std::string_view> patterns;
  for (const std::string& w : words) {
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < w.size(); ++length) next_code_point(w, pos);
    patterns.push_back(length > 5 ? first_code_points(w, std::max<std::size_t>(5, length - 3)) : std::string_view(w));
  }
  bool cut_front = false;
  Origin start = window_start(body, patterns, cut_front);
  return excerpt(body, start, cut_front);
}

}  // namespace tavro
