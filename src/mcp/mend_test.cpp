#include "mcp/mend.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavro::mcp {
namespace {

TEST(McpMend, OnlyWhatTheReaderCannotHoldIsWrittenAnew) {
  struct Case {
    std::string line, text;  // text: the mended line, or "-" when it is not JSON
    std::optional<std::string> raw_id = std::nullopt, raw_request_id = std::nullopt;
    bool id_changed = false, request_id_changed = false;
  };
  const Case cases[] = {
      // Nothing to mend: the line as it is, blanks and escapes included.
      {R"( {"id" : "a\u0041\n", "x":[1 ,true]} )", R"( {"id" : "a\u0041\n", "x":[1 ,true]} )", R"("a\u0041\n")"},
      // Lone surrogates, in values and in names, become U+FFFD; pairs stay.
      {R"({"id":"\ud800x","\udc00":"\ud83d\ude00"})", R"({"id":"\ufffdx","\ufffd":"\ud83d\ude00"})", R"("\ud800x")",
       std::nullopt, true},
      // Integers past 64 bits take a fraction; numbers past a double are null.
      {R"({"id":18446744073709551616,"a":[-9223372036854775809,18446744073709551615,1e400,1.5]})",
       R"({"id":18446744073709551616.0,"a":[-9223372036854775809.0,18446744073709551615,null,1.5]})",
       "18446744073709551616", std::nullopt, true},
      // The id is the first "id" of the message itself; the request id is
      // params.requestId, however the names are spelled.
      {R"({"x":{"id":1},"\u0069d":2,"id":3,"params":{"a":{"requestId":4},"requestId":-0}})",
       R"({"x":{"id":1},"\u0069d":2,"id":3,"params":{"a":{"requestId":4},"requestId":-0}})", "2", "-0"},
      {R"({"params":[{"requestId":1}],"requestId":2})", R"({"params":[{"requestId":1}],"requestId":2})"},
      {R"({"id":null,"params":{"requestId":true}})", R"({"id":null,"params":{"requestId":true}})"},
      // Not JSON.
      {R"({"id":1,})", "-"},
      {R"({"id":01})", "-"},
      {R"({"id":"\ud800)", "-"},
      {R"({"id":1} x)", "-"},
  };
  for (const Case& c : cases) {
    std::optional<Mended> got = mend_json(c.line);
    if (c.text == "-") {
      EXPECT_FALSE(got.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->text, c.text) << c.line;
    EXPECT_EQ(got->raw_id, c.raw_id) << c.line;
    EXPECT_EQ(got->id_changed, c.id_changed) << c.line;
    EXPECT_EQ(got->raw_request_id, c.raw_request_id) << c.line;
    EXPECT_EQ(got->request_id_changed, c.request_id_changed) << c.line;
  }
}

}  // namespace
}  // namespace tavro::mcp
