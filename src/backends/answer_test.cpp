#include "backends/answer.h"

#include <gtest/gtest.h>

#include "backends/secrets.h"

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

TEST(Answer, RedactsSecretsFromServiceText) {
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: bad pass s3cr3t, s3cr3t!"), {"s3cr3t", ""}).message,
            "HTTP 401: bad pass ***, ***!");
  // A short secret inside a word is not that secret; a transport failure
  // carries no service text.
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

}  // namespace
}  // namespace tavro

#include <functional>

#include "support/fake_server.h"

namespace tavro {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;

FakeResponse raw(std::string text) {
  FakeResponse r{200, std::move(text)};
  r.mode = FakeResponse::Mode::Raw;
  return r;
}

// A loopback port with nothing listening on it.
int closed_port() {
  FakeServer gone([](const FakeRequest&) { return FakeResponse{}; });
  return gone.port();
}

FakeResponse redirect_to(std::string location) {
  FakeResponse r{302, ""};
  r.extra_headers = {"Location: " + std::move(location)};
  return r;
}

FakeResponse announcing(long long length) {
  FakeResponse r{200, "{"};
  r.announced_length = length;
  return r;
}

// Where each fault lands: before the final answer's headers (the exchange
// never gave an answer), in a good answer's body, or past the size ceiling.
TEST(HttpAgent, FailuresArePlacedBeforeOrAfterTheFinalHeaders) {
  enum class Where { Before, InBody, TooLarge, Fine };
  struct Case {
    std::string name;
    std::function<FakeResponse()> answer;
    Where where;
    std::string description;  // after "{url}: "; a prefix
  };
  std::string huge_header = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
  const Case cases[] = {
      {"redirect to a closed port", [] { return redirect_to("http://127.0.0.1:" + std::to_string(closed_port()) + "/x"); },
       Where::Before, "Connection Failed: "},
      {"redirect to another scheme", [] { return redirect_to("ftp://127.0.0.1/x"); }, Where::Before, "Unknown Scheme: "},
      {"header line without colon", [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nbad line\r\n\r\n{}"); },
       Where::Before, "Bad Header: "},
      {"bad Content-Length", [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}"); }, Where::Before,
       "Bad Header: "},
      {"over-large header", [&] { return raw(huge_header); }, Where::Before, "Bad Header: "},
      {"head cut short", [] { return raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"); }, Where::Before,
       "Network Error: "},
      {"malformed header of an error status",
       [] { return raw("HTTP/1.1 500 Oops\r\nContent-Length: 2\r\nbad line\r\n\r\n{}"); }, Where::Before,
       "Bad Header: "},
      {"Content-Length of 10^11, one byte sent", [] { return announcing(100000000000LL); }, Where::InBody,
       "Network Error: "},
      {"Content-Length of 2^63-1", [] { return announcing(9223372036854775807LL); }, Where::InBody,
       "Network Error: "},
      {"endless HTTP/1.0 body",
       [] {
         FakeResponse r{200, ""};
         r.mode = FakeResponse::Mode::Endless;
         return r;
       },
       Where::TooLarge, "over 1 MiB"},
      {"answer of exactly the ceiling", [] { return FakeResponse{200, std::string(1024 * 1024, ' ')}; }, Where::Fine,
       ""},
      {"error status with a broken body",
       [] {
         FakeResponse r{503, "busy"};
         r.announced_length = 100000000000LL;
         return r;
       },
       Where::Fine, ""},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest&) { return c.answer(); });
    HttpSettings settings;
    settings.max_answer = 1024 * 1024;
    HttpAgent agent(settings);
    HttpRequest request;
    request.url = server.url() + "/x?token=secret";
    auto got = agent.send(request);
    if (c.where == Where::Fine) {
      // Either a whole answer or a status failure (whose body is dropped).
      if (!got) {
        EXPECT_TRUE(std::holds_alternative<StatusFailure>(got.error())) << c.name;
      }
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    auto* t = std::get_if<TransportFailure>(&got.error());
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->in_body, c.where != Where::Before) << c.name << ": " << t->description;
    EXPECT_EQ(t->too_large, c.where == Where::TooLarge) << c.name << ": " << t->description;
    EXPECT_TRUE(t->description.starts_with(server.url() + "/x: " + c.description)) << c.name << ": " << t->description;
    EXPECT_EQ(t->description.find("secret"), std::string::npos);
  }
}

TEST(HttpAgent, ExchangeErrorsByPlace) {
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: Network Error: cut", true}, "Joplin", {}).display(),
            "protocol error: bad JSON from Joplin: http://h/x: Network Error: cut");
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: over 256 MiB", true, true}, "SurrealDB", {}).display(),
            "protocol error: answer from SurrealDB too large: http://h/x: over 256 MiB");
  EXPECT_EQ(exchange_error(TransportFailure{"http://h/x: Bad Header: Header without colon"}, "Vertex", {}).display(),
            "unreachable: http://h/x: Bad Header: Header without colon");
  EXPECT_EQ(exchange_error(StatusFailure{401, "no", {}}, "Vertex", {}).display(), "protocol error: HTTP 401: no");
}

TEST(HttpAgent, HeaderValuesWithControlCharactersAreNeverSent) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  for (const std::string& bad : std::vector<std::string>{"X-A: a\r\nX-Injected: 1", "X-A: a\nb", "X-A: a\rb", std::string("X-A: a\0b", 8), "X-A: \x7f",
                          "X-A: a\tb"}) {
    HttpAgent agent;
    HttpRequest request;
    request.url = server.url() + "/x";
    request.headers = {bad};
    auto got = agent.send(request);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(http_error(got.error()).display(),
              "unreachable: " + server.url() + "/x: Bad Header: a request header holds a control character");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(header_safe("rag ns-\u00e9 ~!"));
}

TEST(HttpSecrets, UrlPasswordsAreMaskedEverywhere) {
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"http://root:pw@127.0.0.1:9/sql: Connection Failed: refused", "http://root:***@127.0.0.1:9/sql: Connection Failed: refused"},
      {"see https://u:p%40ss@h/x and http://a:b@c", "see https://u:***@h/x and http://a:***@c"},
      {"http://user@host/x http://host/x?a=b:c@d", "http://user@host/x http://host/x?a=b:c@d"},  // no password
      {"http://u:@h/ http://:pw@h/", "http://u:@h/ http://:***@h/"},
      {"rootfs: root:pw is not a URL", "rootfs: root:pw is not a URL"},
      {"\"http://u:p@q@h/\"", "\"http://u:***@h/\""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_url_passwords(c.text), c.masked) << c.text;
  EXPECT_EQ(url_password("http://root:s3@h:1/"), "s3");
  EXPECT_EQ(url_password("http://root@h:1/"), std::nullopt);
  EXPECT_EQ(url_password("http://h:1/a:b@c"), std::nullopt);
}

TEST(HttpSecrets, EchoedSecretsAreMaskedWithoutManglingWords) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string masked;
  };
  const Case cases[] = {
      // Short secrets: masked as whole words only.
      {"login root:root refused for rootfs", {"root"}, "login ***:*** refused for rootfs"},
      {"pw=pw; pwd, pw", {"pw"}, "***=***; pwd, ***"},
      {"x", {"x"}, "***"},
      {"ab_root root2 \u00e9root root.", {"root"}, "ab_root root2 \u00e9root ***."},
      // Long secrets: masked wherever they stand.
      {"Bearer ya29.AbCdEfGhIjKlMnOp and xya29.AbCdEfGhIjKlMnOpx", {"ya29.AbCdEfGhIjKlMnOp"},
       "Bearer *** and x***x"},
      // Several secrets, overlapping forms.
      {"Basic cm9vdDpwdw== root pw", {"cm9vdDpwdw==", "pw"}, "Basic *** root ***"},
      {"nothing here", {"", "absent"}, "nothing here"},
      // Copies glued together: masking one exposes the other, so both go.
      {"a-a-", {"a-"}, "******"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    for (const std::string& s : c.secrets) text = mask_secrets(text, {s});
    EXPECT_EQ(text, c.masked) << c.text;
  }
}

TEST(HttpSecrets, MaskedBeforeTheBodyIsCut) {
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
