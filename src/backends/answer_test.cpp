#include "backends/answer.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Answer, StatusFailureMessages) {
  EXPECT_EQ(http_error(StatusFailure{404, "", {}}).display(), "protocol error: HTTP 404: ");
  EXPECT_EQ(http_error(StatusFailure{500, std::string(1000, 'x'), {}}).message, "HTTP 500: " + std::string(200, 'x'));
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\u00e9";
  EXPECT_EQ(http_error(StatusFailure{400, two_byte + "tail", {}}).message, "HTTP 400: " + two_byte);
  EXPECT_EQ(http_error(StatusFailure{401, "bad \xff token", {}}).message, "HTTP 401: bad \ufffd token");
}

TEST(Answer, TransportFailureIsUnreachable) {
  BackendError e = http_error(TransportFailure{"http://x/search: Connection Failed: refused"});
  EXPECT_EQ(e.kind, BackendError::Kind::Unreachable);
  EXPECT_EQ(e.display(), "unreachable: http://x/search: Connection Failed: refused");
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
  // The member "a" of an object root or every element of an array root
  // read as its compact form: these are where the faults sit.
  auto read_whole = [](JsonDoc& doc, std::string text) -> std::expected<std::string, std::string> {
    if (auto fault = read_json(doc, std::move(text))) return std::unexpected(*fault);
    std::string out, one;
    auto take = [&](simdjson::ondemand::value& v) {
      simdjson::error_code e = compact_json(v, one);
      out += one;
      return e;
    };
    simdjson::error_code e = read_root(
        doc, [&](simdjson::ondemand::object& o) { return for_members(o, {"a"}, [&](std::size_t, auto& v) { return take(v); }); },
        [&](simdjson::ondemand::array& a) { return for_elements(a, take); });
    if (e != simdjson::SUCCESS) return std::unexpected(json_fault(doc, e));
    return out;
  };
  for (const Case& c : cases) {
    JsonDoc doc;
    auto got = read_whole(doc, c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " read as " << got.value_or("");
    EXPECT_TRUE(got.error().starts_with("Failed to read JSON: ")) << got.error();
    EXPECT_TRUE(got.error().ends_with(c.where)) << got.error();
  }
  JsonDoc ok;
  EXPECT_EQ(read_whole(ok, "{\"a\": [1, \"x\", {\"b\" : 2.50}]}"), "[1,\"x\",{\"b\":2.50}]");
}

TEST(Answer, ExchangeErrorsByPlace) {
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: Network Error: cut", true}, "Joplin", {}).display(),
            "protocol error: bad JSON from Joplin: http://h/x: Network Error: cut");
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: over 256 MiB", true, true}, "SurrealDB", {}).display(),
            "protocol error: answer from SurrealDB too large: http://h/x: over 256 MiB");
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: Bad Header: Header without colon"}, "Vertex", {}).display(),
            "unreachable: http://h/x: Bad Header: Header without colon");
  EXPECT_EQ(exchange_error(StatusFailure{401, "no", {}}, "Vertex", {}).display(), "protocol error: HTTP 401: no");
}

TEST(Answer, MaskedBeforeTheBodyIsCut) {
  // A long secret straddling the 200th character leaves none of its bytes.
  std::string secret = "tok-0123456789abcdef";
  std::string body = std::string(190, 'x') + " " + secret + " tail";
  std::string message = http_error(StatusFailure{401, body, {}}, {secret}).message;
  EXPECT_EQ(message, "HTTP 401: " + std::string(190, 'x') + " *** tail");
  EXPECT_EQ(message.find("tok-"), std::string::npos);
  std::string at_cut = std::string(195, 'y') + " " + secret;
  EXPECT_EQ(http_error(StatusFailure{500, at_cut, {}}, {secret}).message, "HTTP 500: " + std::string(195, 'y') + " ***");
  EXPECT_EQ(http_error(StatusFailure{500, "see http://u:pw@h/", {}}).message, "HTTP 500: see http://u:***@h/");
}

}  // namespace
}  // namespace tavro
