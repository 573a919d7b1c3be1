// The quoted form used in messages, on whatever bytes arrive (made UTF-8 by
// lossy_utf8 first, as every caller does). Also checks the UTF-8 helpers
// against each other and against simdjson's independent validator, since
// every edge of the program relies on them.

#include <simdjson.h>

#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tavro;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes quoted_form on its interior; false when the text uses an escape the
// form does not define, or a raw quote, which would make it ambiguous.
bool unquote(std::string_view q, std::string& out) {
  std::size_t pos = 0;
  while (pos < q.size()) {
    char c = q[pos];
    if (c == '"') return false;
    if (c != '\\') {
      std::size_t at = pos;
      next_code_point(q, pos);
      out.append(q.substr(at, pos - at));
      continue;
    }
    if (++pos >= q.size()) return false;
    char e = q[pos++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'u': {
        if (pos >= q.size() || q[pos] != '{') return false;
        std::uint32_t cp = 0;
        std::size_t digits = 0;
        for (++pos; pos < q.size() && q[pos] != '}'; ++pos, ++digits) {
          int d = hex_digit(q[pos]);
          if (d < 0 || digits == 6) return false;
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        if (pos >= q.size() || digits == 0 || cp > 0x10FFFF) return false;
        ++pos;
        append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw = fuzz::bytes(data, size);

  bool valid = is_valid_utf8(raw);
  FUZZ_CHECK(valid == simdjson::validate_utf8(raw.data(), raw.size()));
  std::string text = lossy_utf8(raw);
  FUZZ_CHECK(is_valid_utf8(text));
  FUZZ_CHECK(valid == (text == raw));
  FUZZ_CHECK(lossy_utf8(text) == text);

  std::string q = quoted_form(text);
  FUZZ_CHECK(is_valid_utf8(q));
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  std::string_view inner = std::string_view(q).substr(1, q.size() - 2);
  std::size_t pos = 0;
  while (pos < inner.size()) {
    char32_t c = next_code_point(inner, pos);
    // No raw C0, DEL or C1 control reaches a terminal.
    FUZZ_CHECK(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)));
  }
  std::string back;
  FUZZ_CHECK(unquote(inner, back));
  FUZZ_CHECK(back == text);
  return 0;
}
