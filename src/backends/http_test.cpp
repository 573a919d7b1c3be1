/*
 * Runs HttpAgent over loopback against peers that stall, hang up, redirect or send malformed
 * answers, and checks both the wording of a failure and where it is placed. Time-outs use bare
 * listening sockets, while faults in an answer come from a scripted fake server. Each exchange
 * goes through send, whose error is compared either as displayed text or through the in_body and
 * too_large flags. Two tests need no exchange to succeed: one feeds phrases straight to
 * connect_timeout_text, the other expects requests to be refused before they leave.
 */
#include "backends/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backends/answer.h"
#include "backends/curl_words.h"
#include "support/fake_server.h"
#include "support/silent_port.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;
using testing::SilentPort;

// The same time-out reads the same however long it took, so that a run of
// documents against a peer that never answers warns once.
TEST(HttpAgent, TimeOutsReadWithoutTheTimeTaken) {
  struct Case {
    std::string name;
    bool full;  // no connection is made
    // Two different limits that must yield the same text: a figure such as 200 or 300 left in the
    // message would fail one of them.
    HttpSettings quick, slow;
    std::string detail;  // after the URL; PORT is the peer's port
  };
  // In the last case the connect limit and the overall limit run out together or close to it, so
  // either of libcurl's timers may notice first; the text must not depend on which.
  const Case cases[] = {
      {"no answer", false, {.deadline = 200ms}, {.deadline = 300ms},
       "Network Error: Operation timed out with 0 bytes received"},
      {"no connection", true, {.deadline = 200ms}, {.deadline = 300ms}, "Connection Failed: Connection timed out"},
      {"no connection in time", true, {.connect_timeout = 200ms}, {.connect_timeout = 300ms},
       "Connection Failed: Connection timed out"},
      {"no connection in time, the overall limit first", true, {.connect_timeout = 200ms, .deadline = 200ms},
       {.connect_timeout = 300ms, .deadline = 250ms}, "Connection Failed: Connection timed out"},
  };
  for (const Case& c : cases) {
    SilentPort peer(c.full);
    std::string detail = c.detail;
    if (auto at = detail.find("PORT"); at != std::string::npos) detail.replace(at, 4, std::to_string(peer.port()));
    for (const HttpSettings& settings : {c.quick, c.slow}) {
      HttpAgent agent(settings);
      HttpRequest request;
      request.url = peer.url() + "/x";
      auto got = agent.send(request);
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(http_error(got.error()).display(), "unreachable: " + peer.url() + "/x: " + detail) << c.name;
    }
  }
}

// A peer that answers its first request and then, on the same kept
// connection, goes silent: as a DEFINE or an UPSERT meeting a hung server in
// the middle of an ingest.
class AnswersOnceThenHangs {
 public:
  // The constructor returns at once; the thread waits in accept until the agent connects.
  AnswersOnceThenHangs() {
    thread_ = std::thread([this] {
      conn_ = ::accept(port_.listen_fd(), nullptr, nullptr);
      std::string seen;
      char buf[4096];
      // Reads up to the blank line that ends the request head. The test sends a GET without a
      // body, so nothing follows it.
      while (seen.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(conn_, buf, sizeof buf);
        if (n <= 0) return;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      // The Content-Length lets libcurl see the end of the body without a close, which is what
      // makes the connection reusable for the next request.
      std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      // The thread ends here but the socket stays open, so a second request meets silence and not
      // a closed connection.
      if (::write(conn_, answer.data(), answer.size()) < 0) return;
    });
  }
  ~AnswersOnceThenHangs() {
    // Joined before the close because the thread writes conn_ and uses the socket; closing first
    // would race with it.
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
  }
  std::string url() const { return port_.url(); }

 private:
  SilentPort port_;
  int conn_ = -1;
  std::thread thread_;
};

TEST(HttpAgent, ASilentAnswerOnAKeptConnectionIsATimeOutNotANoConnection) {
  AnswersOnceThenHangs peer;
  HttpAgent agent({.deadline = 300ms});
  HttpRequest request;
  request.url = peer.url() + "/sql";
  // This first exchange has to succeed, or there is no kept connection for the second to reuse.
  ASSERT_TRUE(agent.send(request).has_value());
  // The same agent keeps its connection cache across requests. This request makes no connect of
  // its own, so its connect time is 0, and only the bytes it sent show that a connection stood;
  // without that check the time-out would read "Connection Failed".
  auto second = agent.send(request);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(http_error(second.error()).display(),
            "unreachable: " + peer.url() + "/sql: Network Error: Operation timed out with 0 bytes received");
}

// libcurl words a connect time-out three ways; a name lookup or a TLS
// handshake that ran out of time is another failure and keeps its words.
TEST(HttpAgent, OnlyConnectTimeOutsShareOneText) {
  // Host and port vary in the last two because only the start and the end of that sentence are
  // matched.
  for (std::string_view text : {"Connection timed out", "Connection timeout",
                                "Failed to connect to 127.0.0.1 port 9: Timeout was reached",
                                "Failed to connect to notes.lan port 41184: Timeout was reached"}) {
    EXPECT_TRUE(connect_timeout_text(text)) << text;
  }
  // The refused connect shares the opening words of a connect time-out and differs only in its
  // ending, so matching the prefix alone would be wrong.
  for (std::string_view text : {"SSL connection timeout", "Resolving timed out", "Resolving timeout",
                                "Operation timed out with 0 bytes received", "Connection refused",
                                "Failed to connect to 127.0.0.1 port 9: Connection refused", ""}) {
    EXPECT_FALSE(connect_timeout_text(text)) << text;
  }
}

// A peer that takes the connection but never answers the TLS handshake.
TEST(HttpAgent, AStalledTlsHandshakeIsNotReportedAsNoConnection) {
  SilentPort peer(false);
  // The connect limit also covers the TLS handshake, so it strikes after 200 ms although the TCP
  // connection was accepted.
  HttpAgent agent({.connect_timeout = 200ms});
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/x";
  auto got = agent.send(request);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(http_error(got.error()).display(),
            "unreachable: " + request.url + ": Connection Failed: SSL connection timeout");
}

// The text carries its own status line and headers, so malformed ones can reach the client as
// written.
FakeResponse raw(std::string text) {
  FakeResponse r{200, std::move(text)};
  r.mode = FakeResponse::Mode::Raw;
  return r;
}

// A loopback port with nothing listening on it.
int closed_port() {
  // The port number is read before the server is destroyed on return, and by the time the caller
  // uses it the listener has gone.
  FakeServer gone([](const FakeRequest&) { return FakeResponse{}; });
  return gone.port();
}

FakeResponse redirect_to(std::string location) {
  FakeResponse r{302, ""};
  r.extra_headers = {"Location: " + std::move(location)};
  return r;
}

// Sends a single byte whatever length is announced, so the body breaks off after complete headers.
FakeResponse announcing(long long length) {
  FakeResponse r{200, "{"};
  r.announced_length = length;
  return r;
}

// Where each fault lands: before the final answer's headers (the exchange
// never gave an answer), in a good answer's body, or past the size ceiling.
TEST(HttpAgent, FailuresArePlacedBeforeOrAfterTheFinalHeaders) {
  // TooLarge also implies in_body, since the ceiling is met while reading a good answer's body.
  // Fine means no transport failure: a whole answer or a status failure.
  enum class Where { Before, InBody, TooLarge, Fine };
  struct Case {
    std::string name;
    std::function<FakeResponse()> answer;
    Where where;
    std::string description;  // after "{url}: "; a prefix
  };
  std::string huge_header = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
  // A broken header block counts as Before even under status 500: its closing blank line is never
  // processed, so final_headers stays false and the status alone does not make a StatusFailure.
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
         // The headers are complete and the status is 503, so the broken body is dropped and the
         // status is still reported.
         FakeResponse r{503, "busy"};
         r.announced_length = 100000000000LL;
         return r;
       },
       Where::Fine, ""},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest&) { return c.answer(); });
    HttpSettings settings;
    // A multiple of 1 MiB, so the message reads "over 1 MiB" and not a byte count. A body of
    // exactly 1048576 bytes still passes; one more byte is refused.
    settings.max_answer = 1024 * 1024;
    HttpAgent agent(settings);
    HttpRequest request;
    // The query is there to prove that it stays out of the description.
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

TEST(HttpAgent, HeaderValuesWithControlCharactersAreNeverSent) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  // The length 8 is given because a plain literal would end at the embedded NUL and lose the
  // character under test. A tab is refused like the other control characters.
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
  // The header check runs before the transfer starts, so the server must have seen nothing.
  EXPECT_TRUE(server.requests().empty());
  // Space (0x20) and "~" (0x7e) are the edges of the allowed ASCII range. The bytes of "é" lie
  // above 0x7f and pass only because they are compared as unsigned; as negative chars they would
  // fall below 0x20.
  EXPECT_TRUE(header_safe("rag ns-\u00e9 ~!"));
}

}  // namespace
}  // namespace tavro
