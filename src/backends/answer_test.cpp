#include "backends/answer.h"

#include <gtest/gtest.h>

#include "backends/secrets.h"

namespace tavro {
namespace {

TEST(Answer, StatusFailureMessages) {
  EXPECT_EQ(http_error(StatusFailure{404, ""}).display(), "protocol error: HTTP 404: ");
  EXPECT_EQ(http_error(StatusFailure{500, std::string(1000, 'x')}).message, "HTTP 500: " + std::string(200, 'x'));
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\u00e9";
  EXPECT_EQ(http_error(StatusFailure{400, two_byte + "tail"}).message, "HTTP 400: " + two_byte);
  EXPECT_EQ(http_error(StatusFailure{401, "bad \xff token"}).message, "HTTP 401: bad \ufffd token");
}

TEST(Answer, TransportFailureIsUnreachable) {
  BackendError e = http_error(TransportFailure{"http://x/search: Connection Failed: refused"});
  EXPECT_EQ(e.kind, BackendError::Kind::Unreachable);
  EXPECT_EQ(e.display(), "unreachable: http://x/search: Connection Failed: refused");
}

TEST(Answer, RedactsSecretsFromServiceText) {
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: bad pass s3cr3t, s3cr3t!"), {"s3cr3t", ""}).message,
            "HTTP 401: bad pass ***, ***!");
  // Too short to mask without mangling the text; a transport failure carries
  // no service text.
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: tt"), {"t"}).message, "HTTP 401: tt");
  EXPECT_EQ(redact(BackendError::unreachable("http://h/x: s3cr3t"), {"s3cr3t"}).message, "http://h/x: s3cr3t");
}

TEST(Answer, ReadJsonLocatesFaults) {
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
