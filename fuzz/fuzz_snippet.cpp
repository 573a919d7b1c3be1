// The excerpt cut from a hit's text: "query NUL body", or a bare body with an
// empty query. Both pass through lossy_utf8, as every caller hands over UTF-8.
// The query is also taken apart into words, and the words mode's excerpt cut
// around them holds to the same shape.

#include "fuzz_support.h"
#include "text/utf8.h"
#include "text/snippet.h"
#include "text/words.h"

using namespace tavro;

static void check_excerpt(const std::string& out, const std::string& body) {
  FUZZ_CHECK(is_valid_utf8(out));
  // The window's width, plus an ellipsis at each end at most.
  FUZZ_CHECK(fuzz::code_points(out) <= kSnippetWidth + 2);
  FUZZ_CHECK(out.empty() == trim_unicode_space(body).empty());

  // Whitespace is collapsed: single plain spaces, none at either end.
  std::size_t pos = 0;
  char32_t prev = 0;
  while (pos < out.size()) {
    char32_t c = next_code_point(out, pos);
    FUZZ_CHECK(c == U' ' || !is_unicode_space(c));
    FUZZ_CHECK(!(c == U' ' && prev == U' '));
    prev = c;
  }
  FUZZ_CHECK(out.empty() || (out.front() != ' ' && out.back() != ' '));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [raw_query, raw_body] = fuzz::split_first_nul(fuzz::bytes(data, size));
  std::string query = lossy_utf8(raw_query);
  std::string body = lossy_utf8(raw_body);
  std::vector<std::string> words = query_words(query);
  FUZZ_CHECK(words.size() <= kMaxQueryWords);
  for (const std::string& w : words) FUZZ_CHECK(!w.empty() && is_valid_utf8(w) && w.find(' ') == std::string::npos);
  check_excerpt(words_snippet(body, words), body);
  check_excerpt(snippet(body, query), body);
  return 0;
}
