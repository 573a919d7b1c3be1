#include "backends/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backends/answer.h"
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
