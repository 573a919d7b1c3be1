#include "text/utf8.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xef\xbf\xbd";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xe2\x82", R},               // truncated three-byte sequence: one replacement
      {"\xe2\x82" "x", R + "x"},
      {"\xf0\x9f\x98", R},           // truncated four-byte sequence
      {"\xc0\xaf", R + R},           // overlong: each byte on its own
      {"\xed\xa0\x80", R + R + R},   // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, QuotedForm) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"meeting notes", "\"meeting notes\""},
      {"say \"hi\" \\ it's", "\"say \\\"hi\\\" \\\\ it's\""},
      {std::string("t\tr\rn\n0", 7) + std::string(1, '\0'), "\"t\\tr\\rn\\n0\\0\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},               // controls
      {"a\u00a0b\u2028c", "\"a\\u{a0}b\\u{2028}c\""},   // Zs other than space, Zl
      {"e\u0301", "\"e\\u{301}\""},                     // Grapheme_Extend
      {"x\u200by\ufeff", "\"x\\u{200b}y\\u{feff}\""},   // Cf
      {"\ue000", "\"\\u{e000}\""},                      // Co
      {"\U000e0001", "\"\\u{e0001}\""},                 // Cf (language tag)
      {"\U0001F600 \u00e9", "\"\U0001F600 \u00e9\""},   // visible text unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_form(c.in), c.out);
}

TEST(Text, TrimAndPrefix) {
  EXPECT_EQ(trim_unicode_space("\u3000 joplin\u00a0\n"), "joplin");
  EXPECT_EQ(trim_unicode_space(" \t "), "");
  EXPECT_EQ(first_code_points("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

}  // namespace
}  // namespace tavro
