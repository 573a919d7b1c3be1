// UTF-8 helpers shared by every unit: validation, lossy decoding at the edges
// (files, paths, HTTP bodies, child output), code point walking, Unicode
// whitespace and the quoted form used in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence (maximal subpart) with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Whether `c` can be part of a word: a letter, a mark, a number or "_"
// (not punctuation, symbols, spaces or controls).
bool is_word_character(char32_t c);

// `s` (valid UTF-8) without leading and trailing Unicode whitespace.
std::string_view trim_unicode_space(std::string_view s);

// The first `n` code points of valid UTF-8 `s` (all of it when shorter).
std::string_view first_code_points(std::string_view s, std::size_t n);

// The first `n` code points of valid UTF-8 `s`, with "…" after them when
// `s` was longer: a text quoted in a message without growing with it.
std::string shortened(std::string_view s, std::size_t n);

// The text between double quotes, with backslash escapes for quotes,
// backslashes, tab, CR, LF, NUL, and \u{hex} for invisible characters
// (Grapheme_Extend, control, format, surrogate, private use, unassigned and
// separators other than the plain space).
std::string quoted_form(std::string_view s);

}  // namespace tavro
