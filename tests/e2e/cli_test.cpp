// The command line as a user meets it: exit codes, the two streams, and
// backends that are down or not configured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "main/cli.h"
#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::base_env;
using testing::run_process;
using testing::TempDir;
using testing::tool_path;

class Cli : public ::testing::Test {
 protected:
  testing::ProcessResult tool(const std::vector<std::string>& args,
                              std::map<std::string, std::string> extra = {}) {
    auto env = base_env(home_.path().string());
    for (auto& [k, v] : extra) env[k] = v;
    return run_process(tool_path(), args, env);
  }
  TempDir home_;
};

TEST_F(Cli, RejectionsGoToStandardErrorWithExitTwo) {
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--json"}, {"q", "--bogus"}, {"q", "-n", "0"}, {"ingest"}, {"--vertex", "ingest", "a.md"}, {"q\xff"},
  };
  for (const auto& args : lines) {
    auto r = tool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, parse_command(args).error().message + "\n");
  }
}

TEST_F(Cli, AMatchSettingThatIsNoModeStopsSearchAndIngestUnlessAFlagChooses) {
  const std::string said = "tavro-rag: TAVRO_RAG_MATCH must be phrase or words, not \"any\"\n";
  const std::map<std::string, std::string> env = {{"TAVRO_RAG_MATCH", "any"},
                                                  {"JOPLIN_URL", "http://127.0.0.1:1"},
                                                  {"SURREAL_URL", "http://127.0.0.1:1"}};
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"q"}, {"q", "--json"}, {"ingest", "/nonexistent/a.md"}}) {
    auto r = tool(args, env);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, said);
  }
  // A choice on the command line needs no setting; describe and help read none.
  for (const char* flag : {"--words", "--phrase"}) {
    auto r = tool({"q", flag}, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.starts_with("no results for \"q\"\nwarn[joplin]: not configured: ")) << r.err;
  }
  EXPECT_EQ(tool({"q", "--describe"}, env).exit_code, 0);
}

TEST_F(Cli, DescribeAndHelp) {
  auto d = tool({"q", "--bogus", "--describe"});
  EXPECT_EQ(d.exit_code, 0);
  EXPECT_EQ(d.out, std::string(DESCRIPTION) + "\n");
  EXPECT_EQ(d.err, "");
  auto h = tool({"-h"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_EQ(h.out, "tavro-rag \u2014 " + std::string(DESCRIPTION) + "\n" + std::string(USAGE) + "\n");
  // The release named by the build, without touching a backend.
  for (const char* flag : {"--version", "-V"}) {
    auto v = tool({flag}, {{"SURREAL_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "tavro-rag " TAVRO_VERSION "\n");
    EXPECT_EQ(v.err, "");
  }
}

TEST_F(Cli, EveryBackendDownStillExitsZero) {
  auto r = tool({"meeting", "notes"}, {{"JOPLIN_URL", "http://127.0.0.1:1"},
                                       {"JOPLIN_TOKEN", "sekret-token"},
                                       {"SURREAL_URL", "http://127.0.0.1:1"},
                                       {"SURREAL_USER", "root"},
                                       {"SURREAL_PASS", "sekret-pass"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("no results for \"meeting notes\"\n"
                                "warn[joplin]: unreachable: http://127.0.0.1:1/search: Connection Failed: "))
      << r.err;
  EXPECT_NE(r.err.find("\nwarn[surreal]: unreachable: http://127.0.0.1:1/sql: Connection Failed: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("sekret"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("meeting%20notes"), std::string::npos) << r.err;
}

TEST_F(Cli, MissingJoplinTokenAndRepeatedDefaults) {
  auto r = tool({"q", "--json"}, {{"TAVRO_RAG_BACKENDS", "joplin,nope,joplin"}});
  EXPECT_EQ(r.exit_code, 0);
  const std::string warning =
      "not configured: no Joplin API token (set JOPLIN_TOKEN or enable the Joplin Web Clipper service)";
  EXPECT_EQ(r.out, "{\n  \"query\": \"q\",\n  \"limit\": 8,\n  \"backends\": [\n    \"joplin\",\n    \"joplin\"\n"
                   "  ],\n  \"results\": [],\n  \"warnings\": [\n    {\n      \"backend\": \"joplin\",\n"
                   "      \"message\": \"" + warning + "\"\n    },\n    {\n      \"backend\": \"joplin\",\n"
                   "      \"message\": \"" + warning + "\"\n    }\n  ]\n}\n");
  EXPECT_EQ(r.err, "warn[joplin]: " + warning + "\nwarn[joplin]: " + warning + "\n");
}

TEST_F(Cli, JoplinTokenFoundInSettingsFileIsUsedButNeverShown) {
  home_.write(".config/joplin-desktop/settings.json", R"({"api.token": "file-token-123"})");
  auto r = tool({"q", "--joplin"}, {{"JOPLIN_PORT", "1"}});
  EXPECT_EQ(r.exit_code, 0);
  // With a token the adapter goes on to the network (and finds nothing there).
  EXPECT_NE(r.err.find("warn[joplin]: unreachable: http://127.0.0.1:1/search: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("file-token-123"), std::string::npos);
}

TEST_F(Cli, ClosedStandardOutput) {
  // A reader that went away (`| head -1`) ends the run quietly.
  auto gone = run_process(tool_path(), {"--help"}, base_env(home_.path().string()), "", true);
  EXPECT_EQ(gone.exit_code, 0);
  EXPECT_EQ(gone.err, "");
  // Any other write error is reported, never passed off as success.
  auto closed = run_process("/bin/sh", {"-c", "exec \"$0\" --describe >&-", tool_path()},
                            base_env(home_.path().string()));
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err, "tavro-rag: cannot write to standard output: Bad file descriptor\n");
}

TEST_F(Cli, ClosedStandardErrorStillGivesTheResults) {
  // Warnings cannot be written; the run neither crashes nor loses its results.
  auto r = run_process("/bin/sh", {"-c", "exec \"$0\" q --surreal --json 2>&-", tool_path()},
                       {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()}, {"SURREAL_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\"warnings\": [\n    {\n      \"backend\": \"surreal\""), std::string::npos) << r.out;
}

TEST_F(Cli, UnreadableDocumentStopsIngestBeforeAnyBackend) {
  home_.write("a.md", "alpha");
  std::string dir = home_.path().string();
  auto r = tool({"ingest", dir + "/a.md", dir, dir + "/missing.md"},
                {{"SURREAL_URL", "http://127.0.0.1:1"}, {"JOPLIN_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot read document " + dir + ": Is a directory\n");
}

TEST_F(Cli, KernelFilesAreRefusedBeforeAnyBackendLinksAndPipesAreRead) {
  // Both backends on one fake server; Joplin's note lookups find nothing.
  testing::FakeServer server([](const testing::FakeRequest& r) {
    return testing::FakeResponse(r.method == "GET" ? 404 : 200, "{}");
  });
  std::map<std::string, std::string> env = {{"JOPLIN_URL", server.url()}, {"JOPLIN_TOKEN", "joplin-secret"},
                                            {"SURREAL_URL", server.url()}, {"SURREAL_PASS", "surreal-secret"}};
  std::string sysfs;
  for (const char* f : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                        "/sys/power/state"}) {
    if (sysfs.empty() && access(f, R_OK) == 0) sysfs = f;
  }
  struct Refused {
    std::string target, filesystem;
  };
  const Refused refused[] = {
      {"/proc/self/environ", "proc"}, {"/proc/self/status", "proc"}, {sysfs, "sysfs"}};
  const std::string link = (home_.path() / "x.md").string();
  for (const Refused& c : refused) {
    if (c.target.empty()) continue;  // no readable sysfs here
    SCOPED_TRACE(c.target);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.target, link);
    auto r = tool({"ingest", link, "--joplin", "--surreal"}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot read document " + link + ": Operation not permitted (a kernel file on " + c.filesystem +
                         ", not a document)\n");
  }
  EXPECT_EQ(server.requests().size(), 0u);

  // /dev/fd/63 leads through /proc to the pipe itself.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(home_.write("note.md", "linked text"), link);
  env.merge(base_env(home_.path().string()));
  const std::string script = "exec \"$0\" ingest \"$1\" <(printf 'piped text') --joplin";
  auto r = run_process("/bin/bash", {"-c", script, tool_path(), link}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bodies;
  for (const auto& request : server.requests()) bodies += request.body;
  EXPECT_NE(bodies.find("\"body\":\"linked text\""), std::string::npos) << bodies;
  EXPECT_NE(bodies.find("\"body\":\"piped text\""), std::string::npos) << bodies;
}

TEST_F(Cli, ADocumentIsNamedAfterTheFileReadNotWhereItsLinkPointsLater) {
  // The link leads to a FIFO: the tool's read waits for a writer, which
  // points the link at another file before it writes.
  testing::FakeServer server([](const testing::FakeRequest& r) {
    return testing::FakeResponse(r.method == "GET" ? 404 : 200, "{}");
  });
  auto env = base_env(home_.path().string());
  env["JOPLIN_URL"] = server.url();
  env["JOPLIN_TOKEN"] = "t";
  const std::filesystem::path fifo = home_.path() / "fifo", link = home_.path() / "link.md";
  const std::filesystem::path other = home_.write("other.md", "the other file");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, link);
  testing::ProcessResult r;
  std::thread ingest([&] { r = run_process(tool_path(), {"ingest", link.string(), "--joplin", "--json"}, env); });
  int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once the tool has opened it
  std::filesystem::remove(link);
  std::filesystem::create_symlink(other, link);
  ASSERT_EQ(::write(writer, "fifo text", 9), 9);
  ::close(writer);
  ingest.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string canonical = std::filesystem::canonical(fifo).string();
  EXPECT_NE(r.out.find("\"path\": \"" + canonical + "\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("other.md"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavro
