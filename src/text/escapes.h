// Reading characters that a text spells with escapes: hex digits, JSON's
// backslash escapes, and the escapes of URL encodings and HTML. Every reader
// of an escape in the program goes through here, so "\u00E4", "%c3" or
// "&#x27;" mean one thing wherever they are read. The readers a scanner
// calls at every escape are inline: answers of many megabytes are scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The value of the hex digit `c` (either case), or -1 when it is none.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The number the `digits` hex digits at `at` of `text` spell (at most 7
// digits), or -1 when the text ends first or one of them is no hex digit.
inline long hex_number(std::string_view text, std::size_t at, std::size_t digits) {
  if (at > text.size() || digits > text.size() - at) return -1;
  long v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = hex_digit(text[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A JSON escape (RFC 8259): the code point it stands for and the bytes of
// the text it takes. A "\u" escape of the high half of a surrogate pair
// takes the low half's escape with it; a half without its other half, which
// JSON allows (JavaScript and Python write one for a string cut inside an
// emoji), stands for U+FFFD and is flagged.
struct JsonEscape {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool lone_surrogate = false;
};

// The escape whose backslash is at `at` of `text`; nothing when no escape
// JSON knows starts there.
inline std::optional<JsonEscape> json_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
  if (text[at + 1] != 'u') {
    static constexpr std::string_view kShort = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
    std::size_t k = kShort.find(text[at + 1]);
    if (k == std::string_view::npos) return std::nullopt;
    return JsonEscape{static_cast<char32_t>(kMeaning[k]), 2};
  }
  long unit = hex_number(text, at + 2, 4);
  if (unit < 0) return std::nullopt;
  bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
  long next = high && text.substr(at + 6, 2) == "\\u" ? hex_number(text, at + 8, 4) : -1;
  if (next >= 0xDC00 && next <= 0xDFFF) {
    return JsonEscape{static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)), 12};
  }
  if (high || low) return JsonEscape{0xFFFD, 6, true};
  return JsonEscape{static_cast<char32_t>(unit), 6};
}

// The text a JSON string literal stands for: `literal` is the string with
// its quotes, already checked by the grammar (see json_scan.h).
std::string json_string_text(std::string_view literal);

// One character of a text that may be escaped: the bytes it stands for (one
// to four, UTF-8) and the bytes of the text it takes. A byte that starts no
// escape stands for itself.
struct SpelledChar {
  char bytes[4] = {};
  std::uint8_t size = 0;
  std::size_t length = 1;
};

// The character at `at` of a JSON string's text ("\n", "\/", "\u00e4", a
// surrogate pair).
SpelledChar json_char(std::string_view text, std::size_t at);
// The character at `at` of a URL encoding ("%40", "%c3", "+" for a blank).
SpelledChar url_char(std::string_view text, std::size_t at);
// The character at `at` of HTML: the five named references of XML ("&lt;",
// "&amp;") and numeric ones ("&#39;", "&#x27;", leading zeros allowed).
SpelledChar html_char(std::string_view text, std::size_t at);

}  // namespace tavro
