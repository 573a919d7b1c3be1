// The SurrealDB adapter's exchanges: where they go, and what never reaches
// a header or a warning.
#include "backends/surreal_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/surreal.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tavro {
namespace {

TEST(SurrealClient, ABaseUrlEndingInASlashPostsToSql) {
  testing::FakeServer server([](const testing::FakeRequest&) {
    return testing::FakeResponse{200, R"([{"status":"OK","result":[]}])"};
  });
  for (std::string slashes : {"/", "///"}) {
    SurrealBackend b(RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url() + slashes}})), HttpAgent());
    EXPECT_TRUE(b.search("q", 8).has_value()) << slashes;
  }
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.method + " " + r.target, "POST /sql");
}

TEST(SurrealClient, SettingsWithControlCharactersNeverReachAHeader) {
  testing::FakeServer server([](const testing::FakeRequest&) {
    return testing::FakeResponse{200, R"([{"status":"OK","result":[]}])"};
  });
  struct Case {
    std::string name, value;
  };
  const Case cases[] = {
      {"SURREAL_URL", server.url() + "/\r\nX-Injected: 1"},
      {"SURREAL_NS", "ns\r\nX-Injected: 1"},
      {"SURREAL_DB", "db\r\n\r\nGET /x HTTP/1.1"},
      {"SURREAL_NS", "ns\n"},
      {"SURREAL_DB", "d\x1b[2Jb"},
      {"SURREAL_NS", "n\ts"},
      {"SURREAL_DB", "d\x7f"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars = {{"SURREAL_URL", server.url()}};
    vars[c.name] = c.value;
    SurrealBackend b(RagConfig::from_env(testing::fake_env(vars)), HttpAgent());
    std::string expected = "not configured: " + c.name + " must not contain control characters such as line breaks";
    EXPECT_EQ(b.search("q", 8).error().display(), expected);
    EXPECT_EQ(b.ingest(Document{"id", "t", "b", "/p"}).error().display(), expected);
  }
  EXPECT_TRUE(server.requests().empty());
  // Ordinary values, non-ASCII included, still go out as they are.
  SurrealBackend fine(RagConfig::from_env(testing::fake_env(
                          {{"SURREAL_URL", server.url()}, {"SURREAL_NS", "r\u00e4g ns"}, {"SURREAL_DB", " "}})),
                      HttpAgent());
  ASSERT_TRUE(fine.search("q", 8).has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("surreal-ns"), "r\u00e4g ns");
}

TEST(SurrealClient, PasswordsNeverReachAWarning) {
  // The server refuses and echoes what it was sent, as credentials and
  // words; the password of the URL's user part is as secret as SURREAL_PASS.
  testing::FakeServer server([](const testing::FakeRequest& r) {
    return testing::FakeResponse{401, "denied " + r.headers.at("authorization") + " for root:pw and rootfs"};
  });
  std::string url = server.url();
  std::string with_user = "http://root:pw@" + url.substr(7);
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  const Case cases[] = {
      {{{"SURREAL_URL", url}, {"SURREAL_USER", "root"}, {"SURREAL_PASS", "pw"}},
       "protocol error: HTTP 401: denied Basic *** for root:*** and rootfs"},
      {{{"SURREAL_URL", with_user}}, "protocol error: HTTP 401: denied Basic *** for root:*** and rootfs"},
  };
  for (const Case& c : cases) {
    SurrealBackend b(RagConfig::from_env(testing::fake_env(c.vars)), HttpAgent());
    EXPECT_EQ(b.search("q", 8).error().display(), c.expected);
  }
  SurrealBackend refused(
      RagConfig::from_env(testing::fake_env({{"SURREAL_URL", "http://root:pw@127.0.0.1:1"}})), HttpAgent());
  std::string warning = refused.search("q", 8).error().display();
  EXPECT_TRUE(warning.starts_with("unreachable: http://root:***@127.0.0.1:1/sql: Connection Failed: ")) << warning;
}

}  // namespace
}  // namespace tavro
