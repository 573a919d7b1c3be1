// The tool started with its standard streams closed: its own sockets and
// pipes must never take descriptors 0-2, and a report that cannot be written
// is a failure, never a quiet success.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

TEST(ClosedStreams, AReportThatCannotBeWrittenFailsAndReachesNoPeer) {
  struct Case {
    std::string name;
    ClosedStreams closed;
    std::vector<std::string> args;
    std::string err;  // what standard error shows, when it is open
  };
  const std::string cannot = "tavro-rag: cannot write to standard output: Bad file descriptor\n";
  const Case cases[] = {
      {"text report, stdout closed", ClosedStreams::Output, {"good", "q"}, cannot},
      {"JSON report, stdout closed", ClosedStreams::Output, {"good", "q", "--json"}, cannot},
      {"JSON report, all closed", ClosedStreams::All, {"good", "q", "--json"}, ""},
      {"warnings too, all closed", ClosedStreams::All, {"good", "q", "--joplin", "--surreal", "--vertex"}, ""},
  };
  for (const Case& c : cases) {
    FakeServer joplin([](const FakeRequest&) {
      return FakeResponse{200, R"({"items":[{"id":"j1","title":"Good","body":"good q"}]})"};
    });
    FakeServer surreal([](const FakeRequest&) {
      return FakeResponse{200, R"([{"status":"OK","result":[{"id":"s1","title":"Good","body":"good q"}]}])"};
    });
    TempDir home;
    auto env = base_env(home.path().string());
    env["JOPLIN_URL"] = joplin.url();
    env["JOPLIN_TOKEN"] = "t";
    env["SURREAL_URL"] = surreal.url();
    ProcessResult r = run_with_closed_streams(tool_path(), c.args, env, c.closed);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Each peer saw its one ordinary request and nothing of the report.
    auto j = joplin.requests();
    ASSERT_EQ(j.size(), 1u) << c.name;
    EXPECT_EQ(j[0].method + " " + j[0].target, "GET /search?query=good%20q&fields=id,title,body&limit=8&token=t");
    EXPECT_EQ(j[0].body, "");
    auto s = surreal.requests();
    ASSERT_EQ(s.size(), 1u) << c.name;
    EXPECT_TRUE(s[0].body.starts_with("LET $q = \"good q\";")) << s[0].body;
    EXPECT_EQ(s[0].body.find("results"), std::string::npos);
  }
}

TEST(ClosedStreams, NothingWrittenToAClosedOutputIsNoFailure) {
  // No hits: the text report is all on standard error, which is open.
  TempDir home;
  auto env = base_env(home.path().string());
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  env["SURREAL_URL"] = surreal.url();
  ProcessResult r = run_with_closed_streams(tool_path(), {"q", "--surreal"}, env, ClosedStreams::Output);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "no results for \"q\"\n");
}

}  // namespace
}  // namespace tavro
