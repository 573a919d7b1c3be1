#include "backends/http.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Http, PercentEncode) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("& = + ? # % /"), "%26%20%3D%20%2B%20%3F%20%23%20%25%20%2F");
  EXPECT_EQ(percent_encode("\u00e9"), "%C3%A9");
}

TEST(Http, JsonStr) {
  EXPECT_EQ(json_str(""), "\"\"");
  EXPECT_EQ(json_str("a\"b\\c/d\x7f"), "\"a\\\"b\\\\c/d\x7f\"");
  EXPECT_EQ(json_str("\b\t\n\f\r\x1b"), "\"\\b\\t\\n\\f\\r\\u001b\"");
  EXPECT_EQ(json_str(std::string("\0\x1f", 2)), "\"\\u0000\\u001f\"");
  EXPECT_EQ(json_str("\u00e9\U0001F600"), "\"\u00e9\U0001F600\"");
}

TEST(Http, StatusFailureMessages) {
  EXPECT_EQ(http_error(StatusFailure{404, ""}).display(), "protocol error: HTTP 404: ");
  EXPECT_EQ(http_error(StatusFailure{500, std::string(1000, 'x')}).message, "HTTP 500: " + std::string(200, 'x'));
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\u00e9";
  EXPECT_EQ(http_error(StatusFailure{400, two_byte + "tail"}).message, "HTTP 400: " + two_byte);
  EXPECT_EQ(http_error(StatusFailure{401, "bad \xff token"}).message, "HTTP 401: bad \ufffd token");
}

TEST(Http, TransportFailureIsUnreachable) {
  BackendError e = http_error(TransportFailure{"http://x/search: Connection Failed: refused"});
  EXPECT_EQ(e.kind, BackendError::Kind::Unreachable);
  EXPECT_EQ(e.display(), "unreachable: http://x/search: Connection Failed: refused");
}

TEST(Http, RedactsSecretsFromServiceText) {
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: bad pass s3cr3t, s3cr3t!"), {"s3cr3t", ""}).message,
            "HTTP 401: bad pass ***, ***!");
  // Too short to mask without mangling the text; a transport failure carries
  // no service text.
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: tt"), {"t"}).message, "HTTP 401: tt");
  EXPECT_EQ(redact(BackendError::unreachable("http://h/x: s3cr3t"), {"s3cr3t"}).message, "http://h/x: s3cr3t");
}

TEST(Http, ReadJsonLocatesFaults) {
  struct Case {
    std::string text;
    std::string where;
  };
  const Case cases[] = {
      {"{\"a\": 1,}", " at line 1 column 9"},
      {"[1, 2", " at line 1 column 6"},
      {"{\n  \"a\": tru\n}", " at line 2 column 8"},
      {"[\"caf\u00e9\", x]", " at line 1 column 10"},
      {"{} extra", " at line 1 column 4"},
  };
  for (const Case& c : cases) {
    JsonDoc doc;
    auto fault = read_json(doc, c.text);
    ASSERT_TRUE(fault.has_value()) << c.text;
    EXPECT_TRUE(fault->starts_with("Failed to read JSON: ")) << *fault;
    EXPECT_TRUE(fault->ends_with(c.where)) << *fault;
  }
  JsonDoc ok;
  EXPECT_FALSE(read_json(ok, "{\"a\": [1, \"x\"]}").has_value());
  EXPECT_EQ(compact_json(ok.root), "{\"a\":[1,\"x\"]}");
}

}  // namespace
}  // namespace tavro
