#include "backends/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "backends/answer.h"
#include "backends/curl_words.h"
#include "support/silent_port.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::SilentPort;

// The same time-out reads the same however long it took, so that a run of
// documents against a peer that never answers warns once.
TEST(HttpAgent, TimeOutsReadWithoutTheTimeTaken) {
  struct Case {
    std::string name;
    bool full;  // no connection is made
    HttpSettings quick, slow;
    std::string detail;  // after the URL; PORT is the peer's port
  };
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
  AnswersOnceThenHangs() {
    thread_ = std::thread([this] {
      conn_ = ::accept(port_.listen_fd(), nullptr, nullptr);
      std::string seen;
      char buf[4096];
      while (seen.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(conn_, buf, sizeof buf);
        if (n <= 0) return;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      if (::write(conn_, answer.data(), answer.size()) < 0) return;
    });
  }
  ~AnswersOnceThenHangs() {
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
  ASSERT_TRUE(agent.send(request).has_value());
  auto second = agent.send(request);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(http_error(second.error()).display(),
            "unreachable: " + peer.url() + "/sql: Network Error: Operation timed out with 0 bytes received");
}

// libcurl words a connect time-out three ways; a name lookup or a TLS
// handshake that ran out of time is another failure and keeps its words.
TEST(HttpAgent, OnlyConnectTimeOutsShareOneText) {
  for (std::string_view text : {"Connection timed out", "Connection timeout",
                                "Failed to connect to 127.0.0.1 port 9: Timeout was reached",
                                "Failed to connect to notes.lan port 41184: Timeout was reached"}) {
    EXPECT_TRUE(connect_timeout_text(text)) << text;
  }
  for (std::string_view text : {"SSL connection timeout", "Resolving timed out", "Resolving timeout",
                                "Operation timed out with 0 bytes received", "Connection refused",
                                "Failed to connect to 127.0.0.1 port 9: Connection refused", ""}) {
    EXPECT_FALSE(connect_timeout_text(text)) << text;
  }
}

// A peer that takes the connection but never answers the TLS handshake.
TEST(HttpAgent, AStalledTlsHandshakeIsNotReportedAsNoConnection) {
  SilentPort peer(false);
  HttpAgent agent({.connect_timeout = 200ms});
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/x";
  auto got = agent.send(request);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(http_error(got.error()).display(),
            "unreachable: " + request.url + ": Connection Failed: SSL connection timeout");
}

}  // namespace
}  // namespace tavro
