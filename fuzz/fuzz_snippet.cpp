// The excerpt cut from a hit's text: "query NUL body", or a bare body with an
// empty query. Both pass through lossy_utf8, as every caller hands over UTF-8.

#include "fuzz_support.h"
#include "text/utf8.h"
#include "text/snippet.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [raw_query, raw_body] = fuzz::split_first_nul(fuzz::bytes(data, size));
  std::string query = lossy_utf8(raw_query);
  std::string body = lossy_utf8(raw_body);
  std::string out = snippet(body, query);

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
  return 0;
}
