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

}  // namespace
}  // namespace tavro
