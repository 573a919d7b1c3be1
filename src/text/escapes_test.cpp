/*
 * Checks the escape readers from the bottom up: hex digits, then JSON escapes and a whole literal,
 * then single characters of JSON, URL and HTML text. Input that must be refused stands beside
 * input that must decode, and the length taken is compared as well as the meaning.
 */
#include "text/escapes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavro {
namespace {

TEST(Escapes, HexDigitsInEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  // The upper-case letters start at index 16, so "A" is expected to be 16 - 6 = 10.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_digit(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
  // Mostly the neighbours of the accepted ranges, such as "/" before "0" and "G" after "F"; 0xC1
  // is "A" with its top bit set.
  for (char c : std::string("/:@G`g \xc1\xff")) EXPECT_EQ(hex_digit(c), -1) << c;
  EXPECT_EQ(hex_number("%4a%", 1, 2), 0x4A);
  EXPECT_EQ(hex_number("\\uD83D", 2, 4), 0xD83D);
  EXPECT_EQ(hex_number("%4", 1, 2), -1);  // the text ends first
  EXPECT_EQ(hex_number("%4g", 1, 2), -1);
  // A start past the end must give -1 before the remaining length is computed, as that subtraction
  // would wrap.
  EXPECT_EQ(hex_number("%", 2, 2), -1);
}

TEST(Escapes, JsonEscapes) {
  struct Case {
    std::string text;
    std::optional<JsonEscape> escape;
  };
  // The surrogate pair works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and its length of 12
  // covers both halves.
  const Case cases[] = {
      {R"(\n)", JsonEscape{'\n', 2}},
      {R"(\/x)", JsonEscape{'/', 2}},
      {R"(\"")", JsonEscape{'"', 2}},
      {R"(\u00e4)", JsonEscape{0xE4, 6}},
      {R"(\u00E4)", JsonEscape{0xE4, 6}},
      {R"(\ud83d\ude00)", JsonEscape{0x1F600, 12}},
      // Half a pair stands for U+FFFD, and takes no more than its own escape.
      {R"(\ud83d)", JsonEscape{0xFFFD, 6, true}},
      {R"(\ude00\ud83d)", JsonEscape{0xFFFD, 6, true}},
      {R"(\ud83d\u0041)", JsonEscape{0xFFFD, 6, true}},
      {R"(\ud83d\ud83d)", JsonEscape{0xFFFD, 6, true}},
      {R"(\ud83d\ude0)", JsonEscape{0xFFFD, 6, true}},
      // No escape JSON knows.
      {R"(\x)", std::nullopt},
      {R"(\U00e4)", std::nullopt},
      {R"(\u00g4)", std::nullopt},
      {R"(\u00e)", std::nullopt},
      {R"(\)", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<JsonEscape> got = json_escape(c.text, 0);
    // Stops the test on a mismatch, so c.escape holds a value wherever got does below.
    ASSERT_EQ(got.has_value(), c.escape.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->code_point, c.escape->code_point) << c.text;
    EXPECT_EQ(got->length, c.escape->length) << c.text;
    EXPECT_EQ(got->lone_surrogate, c.escape->lone_surrogate) << c.text;
  }
  EXPECT_EQ(json_string_text(R"("a\u0041\t\ud83d\ude00\ud800/\/")"), "aA\t\xF0\x9F\x98\x80\xEF\xBF\xBD//");
}

TEST(Escapes, CharactersOfEscapedTexts) {
  struct Case {
    SpelledChar (*read)(std::string_view, std::size_t);
    std::string text, bytes;
    std::size_t length;
  };
  // A refused escape takes one byte only: after the backslash of "\q", the "q" is left to be read
  // next.
  const Case cases[] = {
      {json_char, R"(\u00e4x)", "\xC3\xA4", 6},
      {json_char, R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", 12},
      {json_char, R"(\t)", "\t", 2},
      {json_char, R"(\q)", "\\", 1},
      {url_char, "%40", "@", 3},
      {url_char, "%c3", "\xC3", 3},
      {url_char, "+", " ", 1},
      {url_char, "%4", "%", 1},
      {html_char, "&lt;", "<", 4},
      {html_char, "&apos;", "'", 6},
      {html_char, "&#39;", "'", 5},
      {html_char, "&#x27;", "'", 6},
      {html_char, "&#x0000004C;", "L", 12},
      {html_char, "&#228;", "\xC3\xA4", 6},
      {html_char, "&#xD800;", "&", 1},     // a surrogate is no character
      {html_char, "&#x110000;", "&", 1},   // past Unicode
      {html_char, "&#x;", "&", 1},
      {html_char, "&nbsp;", "&", 1},       // only the names XML knows
      {html_char, "&lt", "&", 1},
  };
  for (const Case& c : cases) {
    SpelledChar got = c.read(c.text, 0);
    // The size is passed because a four-byte character fills the array and leaves no terminator.
    EXPECT_EQ(std::string(got.bytes, got.size), c.bytes) << c.text;
    EXPECT_EQ(got.length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace tavro
