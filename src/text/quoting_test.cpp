/*
 * Pins down byte for byte how text is percent-encoded and decoded, joined into a URL and quoted as
 * a JSON string, with the inputs where a small change would show: empty text, broken escapes,
 * non-ASCII characters and NUL.
 */
#include "text/json_write.h"
#include "text/url_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace tavro {
namespace {

TEST(Quoting, PercentEncode) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("& = + ? # % /"), "%26%20%3D%20%2B%20%3F%20%23%20%25%20%2F");
  EXPECT_EQ(percent_encode("\u00e9"), "%C3%A9");
}

// A "%" without two hex digits behind it stays as it is and decoding goes on at the next
// character, so "%4g%41" gives "%4gA".
TEST(Quoting, PercentDecode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"J%40pw%2f%2F", "J@pw//"},
      {"a+b%20c", "a+b c"},  // "+" stands for no blank in a URL's user part
      {"%", "%"},
      {"%4", "%4"},
      {"%4g%41", "%4gA"},
      {"%%41", "%A"},
      {"%c3%A9", "\u00e9"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(Quoting, JoinUrlNeverDoublesTheSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:9473", "http://127.0.0.1:9473/sql"},
      {"http://127.0.0.1:9473/", "http://127.0.0.1:9473/sql"},
      {"http://127.0.0.1:9473///", "http://127.0.0.1:9473/sql"},
      {"http://h:1/api/", "http://h:1/api/sql"},
      {"http://h:1//api//v1", "http://h:1//api//v1/sql"},  // inner slashes stay
      {"http://u:p%2F@h:1/", "http://u:p%2F@h:1/sql"},
      {"HTTP://H:1/ ", "HTTP://H:1/ /sql"},  // only slashes at the very end go
      {"", "/sql"},
  };
  for (const auto& [base, joined] : cases) EXPECT_EQ(join_url(base, "/sql"), joined) << base;
  // Only the base is trimmed: the path's query and its "%2F" go in as given, not encoded again.
  EXPECT_EQ(join_url("http://h:1/", "/notes?token=a%2Fb"), "http://h:1/notes?token=a%2Fb");
}

TEST(Quoting, JsonStr) {
  EXPECT_EQ(json_str(""), "\"\"");
  // "/" and DEL need no escape in JSON, so both pass through.
  EXPECT_EQ(json_str("a\"b\\c/d\x7f"), "\"a\\\"b\\\\c/d\x7f\"");
  EXPECT_EQ(json_str("\b\t\n\f\r\x1b"), "\"\\b\\t\\n\\f\\r\\u001b\"");
  // The length is given because a string built from the bare literal would end at its NUL.
  EXPECT_EQ(json_str(std::string("\0\x1f", 2)), "\"\\u0000\\u001f\"");
  EXPECT_EQ(json_str("\u00e9\U0001F600"), "\"\u00e9\U0001F600\"");
}

}  // namespace
}  // namespace tavro
