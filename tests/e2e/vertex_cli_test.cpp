// --vertex from the command line: the warnings a user sees before anything
// reaches the network. Token programs are scripts in a folder that is the
// whole PATH, so no real gcloud is ever run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class VertexCli : public ::testing::Test {
 protected:
  void script(const std::string& name, const std::string& body) {
    auto path = bin_.write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    auto env = base_env(home_.path().string());
    env["PATH"] = bin_.path().string();
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }
  ProcessResult tool(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    return run_process(tool_path(), args, env(std::move(extra)));
  }
  // The tool's arguments for perl, which runs `setup` (signal dispositions,
  // as a launcher may leave them) and then becomes the tool.
  static std::vector<std::string> launched(const std::string& setup, std::vector<std::string> args) {
    args.insert(args.begin(), {"-e", setup + "; exec @ARGV or die", tool_path()});
    return args;
  }
  TempDir home_, bin_;
};

TEST_F(VertexCli, NotConfiguredWarnings) {
  auto none = tool({"q", "--vertex"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "no results for \"q\"\nwarn[vertex]: not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)\n");

  auto project = tool({"q", "--vertex"}, {{"GOOGLE_CLOUD_PROJECT", "p"}});
  EXPECT_EQ(project.err,
            "no results for \"q\"\nwarn[vertex]: not configured: set VERTEX_RAG_CORPUS to a ragCorpora id or name\n");

  auto region = tool({"q", "--vertex"},
                     {{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}, {"VERTEX_LOCATION", "evil.example/x"}});
  EXPECT_EQ(region.err,
            "no results for \"q\"\nwarn[vertex]: not configured: VERTEX_LOCATION must be a region name such as "
            "us-central1 (letters, digits, hyphens), got \"evil.example/x\"\n");
}

TEST_F(VertexCli, OnlyTheLastTokenFailureIsShown) {
  script("gcloud", "echo 'ERROR: (gcloud.auth) You do not currently have an active account selected.' >&2; exit 1");
  auto r = tool({"q", "--json"}, {{"TAVRO_RAG_BACKENDS", "vertex"},
                                  {"VERTEX_PROJECT", "p"},
                                  {"VERTEX_RAG_CORPUS", "c"}});
  EXPECT_EQ(r.exit_code, 0);
  const std::string warning = "not configured: no GCP access token (nuv: No such file or directory)";
  EXPECT_NE(r.out.find("\"backends\": [\n    \"vertex\"\n  ]"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "warn[vertex]: " + warning + "\n");

  script("nuv", "echo '   ' ; exit 0");
  auto empty = tool({"q", "--vertex"}, {{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}});
  EXPECT_EQ(empty.err, "no results for \"q\"\nwarn[vertex]: not configured: no GCP access token (nuv printed an "
                       "empty token)\n");
}

TEST_F(VertexCli, OrderOfReportedBackendsAndWarnings) {
  // Chosen as vertex, surreal, joplin: listed in that order, warned about in
  // identity order.
  auto r = tool({"q", "--vertex", "--surreal", "--joplin", "--json"},
                {{"SURREAL_URL", "http://127.0.0.1:1"}});
  EXPECT_NE(r.out.find("\"backends\": [\n    \"vertex\",\n    \"surreal\",\n    \"joplin\"\n  ]"),
            std::string::npos)
      << r.out;
  std::size_t j = r.err.find("warn[joplin]"), s = r.err.find("warn[surreal]"), v = r.err.find("warn[vertex]");
  ASSERT_NE(v, std::string::npos) << r.err;
  EXPECT_LT(j, s);
  EXPECT_LT(s, v);
}

TEST_F(VertexCli, ATerminationSignalEndsTheTokenCommandBeforeTheTool) {
  // The token command runs in a process group of its own, out of reach of a
  // Ctrl-C at the terminal, and it leaves a process of its own behind. It
  // prints no token, so no request can be made whatever happens.
  auto pids = bin_.path() / "pids";
  script("gcloud", "/bin/sleep 300 & echo $$ $! > " + pids.string() + ".new && /bin/mv " + pids.string() +
                       ".new " + pids.string() + "; wait");
  const std::string defaults = "$SIG{$_} = 'DEFAULT' for qw(INT TERM HUP)";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(pids);
    int pid = start_process("/usr/bin/perl", launched(defaults, {"q", "--vertex"}),
                            env({{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}}));
    int gcloud = 0, left_behind = 0;
    bool running = testing::eventually([&] {
      std::ifstream(pids) >> gcloud >> left_behind;
      return left_behind > 0;
    });
    ::kill(pid, running ? sig : SIGKILL);
    EXPECT_EQ(wait_process(pid), 128 + sig);
    ASSERT_TRUE(running) << "the token command never started";
    EXPECT_TRUE(
        testing::eventually([&] { return process_gone(gcloud) && process_gone(left_behind); }, std::chrono::seconds(1)));
    ::kill(-gcloud, SIGKILL);  // whatever the tool left running (gcloud > 0 here)
  }
}

TEST_F(VertexCli, ALauncherThatIgnoresSigchldStillGetsTheTokenCommandsStatus) {
  // The commands end well but print no token: the warning tells that their
  // exit status was seen, and without a token no request is made.
  script("gcloud", "echo ' '");
  script("nuv", "echo ' '");
  auto r = run_process("/usr/bin/perl", launched("$SIG{CHLD} = 'IGNORE'", {"q", "--vertex"}),
                       env({{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "no results for \"q\"\nwarn[vertex]: not configured: no GCP access token (nuv printed an empty token)\n");
}

// The switch that spares loading libcurl GnuTLS's start-up is the tool's
// own business: a token command sees the environment the tool was given.
TEST_F(VertexCli, TokenCommandsSeeTheEnvironmentTheToolWasGiven) {
  script("gcloud", "printf '%s' \"${GNUTLS_NO_IMPLICIT_INIT-unset}\" > \"$HOME/seen\"; exit 1");
  const std::map<std::string, std::string> vertex = {
      {"TAVRO_RAG_BACKENDS", "vertex"}, {"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}};
  for (auto [given, seen] : {std::pair<const char*, const char*>{nullptr, "unset"}, {"0", "0"}, {"1", "1"}}) {
    auto extra = vertex;
    if (given != nullptr) extra["GNUTLS_NO_IMPLICIT_INIT"] = given;
    auto r = tool({"q"}, extra);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(home_.path() / "seen");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, seen) << (given != nullptr ? given : "(not set)");
  }
}

}  // namespace
}  // namespace tavro
