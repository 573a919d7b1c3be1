// The MCP server mode run as a process: a whole session's bytes, results
// equal to the command line's JSON, and an end of input that never waits
// on a hung backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"
#include "text/json_write.h"

namespace tavro {
namespace {

using namespace tavro::testing;

const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::string call(int id, const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}\n";
}

// The lines of `text`.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// A session with the server: `input` written, answers read until `count`
// lines have come, then its input ended (or, with `signal`, that signal
// sent).
ProcessResult session(const std::map<std::string, std::string>& env, const std::string& input, std::size_t count,
                      int signal = 0) {
  return run_session(tool_path(), {"--mcp"}, env, input, {.lines = count, .signal = signal});
}

// A backend that takes each request and never answers it.
FakeResponse never_answers(const FakeRequest&) {
  FakeResponse r;
  r.mode = FakeResponse::Mode::Hang;
  return r;
}

TEST(Mcp, SearchAndFetchAnswerWhatTheCommandLineWould) {
  FakeServer surreal([](const FakeRequest& r) {
    if (r.body.starts_with("SELECT meta::id(id) AS id, title, body FROM type::thing(")) {
      bool known = r.body.find("\"k1\"") != std::string::npos;
      return FakeResponse{200, known ? R"([{"status":"OK","result":[{"id":"k1","title":"T","body":"h\u00e9llo w\ud83d\ude00rld"}]}])"
                                     : R"([{"status":"OK","result":[]}])"};
    }
    return FakeResponse{200, R"([{"status":"OK","result":[]},{"status":"OK","result":[{"id":"k1","title":"T","body":"the notes"},{"id":"k2","title":"U","body":"notes"}]}])"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  env["SURREAL_PASS"] = "pw-secret";
  ProcessResult cli = run_process(tool_path(), {"notes", "--surreal", "-n", "1", "--json"}, env);
  ASSERT_EQ(cli.exit_code, 0) << cli.err;

  std::string input = kInit + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n" +
                      call(2, "search", R"({"query":"notes","backends":["surreal"],"limit":1})") +
                      call(3, "fetch", R"({"backend":"surreal","id":"k1","offset":1,"max_chars":6})") +
                      call(4, "fetch", R"({"backend":"surreal","id":"k1","offset":11})") +
                      call(5, "fetch", R"({"backend":"surreal","id":"zz"})") +
                      call(6, "search", R"({"query":"notes","limit":0})");
  ProcessResult r = session(env, input, 7);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::map<std::string, std::string> by_id;
  for (const std::string& line : lines(r.out)) {
    std::size_t at = line.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << line;
    by_id[line.substr(at + 5, line.find(',', at) - at - 5)] = line;
  }
  ASSERT_EQ(by_id.size(), 7u) << r.out;
  EXPECT_NE(by_id["0"].find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
  EXPECT_NE(by_id["1"].find(R"("name":"search")"), std::string::npos);
  EXPECT_NE(by_id["1"].find(R"("name":"fetch")"), std::string::npos);
  EXPECT_NE(by_id["2"].find(R"("structuredContent":)" + minified(cli.out) + R"(,"isError":false})"), std::string::npos)
      << by_id["2"] << "\n" << cli.out;
  EXPECT_NE(by_id["3"].find(R"("structuredContent":{"backend":"surreal","id":"k1","title":"T","body":"éllo w",)"
                            R"("total_chars":11,"next_offset":7})"),
            std::string::npos)
      << by_id["3"];
  EXPECT_NE(by_id["4"].find(R"("body":"","total_chars":11})"), std::string::npos) << by_id["4"];
  EXPECT_NE(by_id["5"].find(R"("text":"no document zz in surreal"}],"isError":true)"), std::string::npos) << by_id["5"];
  EXPECT_NE(by_id["6"].find(R"("text":"limit must be an integer from 1 to 1000"}],"isError":true)"), std::string::npos);
  EXPECT_EQ(r.out.find("pw-secret"), std::string::npos);
}

TEST(Mcp, EndOfInputDoesNotWaitForAHungBackend) {
  FakeServer hung(never_answers);
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = hung.url();
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = run_process(tool_path(), {"--mcp"}, env,
                                kInit + call(1, "search", R"({"query":"q","backends":["surreal"]})") +
                                    R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(took, std::chrono::seconds(5));  // the backend's deadline is 20 s
  EXPECT_EQ(lines(r.out).size(), 2u) << r.out;  // initialize and ping; the search never ends
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":2,"result":{}})"), std::string::npos);
}

TEST(Mcp, AResultTooLargeForOneMessageSaysWhatToLower) {
  // Eight hits with 600 KiB ids, the first under a 3.5 MiB title: the JSON
  // travels twice in a result. Ids must stay whole (fetch needs them);
  // titles are cut.
  std::string rows;
  for (int i = 0; i < 8; ++i) {
    rows += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + std::string(600 * 1024, 'k') +
            R"(","title":")" + std::string(i ? 1 : 3584 * 1024, 't') + R"(","body":"q"})";
  }
  FakeServer surreal([&](const FakeRequest&) {
    return FakeResponse{200, R"([{"status":"OK","result":[)" + rows + "]}]"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  ProcessResult r = session(env,
                            kInit + call(1, "search", R"({"query":"q","backends":["surreal"]})") +
                                call(2, "search", R"({"query":"q","backends":["surreal"],"limit":1})") +
                                call(3, "fetch", R"({"backend":"surreal","id":"k","max_chars":1})"),
                            4);
  std::map<std::string, std::string> by_id;
  for (const std::string& line : lines(r.out)) {
    EXPECT_LT(line.size(), 8u * 1024 * 1024);
    by_id[line.substr(line.find("\"id\":") + 5, 1)] = line;
  }
  EXPECT_NE(by_id["1"].find("too large for one message: lower limit"), std::string::npos) << by_id["1"].substr(0, 300);
  EXPECT_NE(by_id["1"].find(R"("isError":true)"), std::string::npos);
  for (const std::string id : {"2", "3"}) {
    EXPECT_NE(by_id[id].find(R"("isError":false)"), std::string::npos) << by_id[id].substr(0, 300);
    EXPECT_NE(by_id[id].find(R"("title":")" + std::string(4000, 't') + "\u2026\""), std::string::npos);
  }
}

TEST(Mcp, NothingEchoedOrSaidByAServiceGrowsAnAnswerPastOneMessage) {
  const std::string big(9 * 1024 * 1024, 'x');
  const std::string huge_failure(20 * 1024 * 1024, 'e');
  FakeServer surreal([&](const FakeRequest&) {
    return FakeResponse{200, R"([{"status":"ERR","result":")" + huge_failure + R"("}])"};
  });
  FakeServer joplin([](const FakeRequest&) {
    return FakeResponse{200, R"({"items":[{"id":"j1","title":"Good","body":"good q"}],"has_more":false})"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  env["JOPLIN_URL"] = joplin.url();
  env["JOPLIN_TOKEN"] = "t";
  const std::string input =
      kInit + R"({"jsonrpc":"2.0","id":")" + std::string(100 * 1024, 'i') + R"(","method":"ping"})" + "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":")" + big + R"("})" + "\n" +
      call(3, "search", R"({"query":"q","backends":[")" + big + R"("]})") +
      call(4, "fetch", R"({"backend":"joplin","id":")" + big + R"(","max_chars":1})") +
      call(5, "search", R"({"query":"q","backends":["joplin","surreal"]})") +
      call(6, "fetch", R"({"backend":"surreal","id":"k"})");
  ProcessResult r = session(env, input, 7);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 7u);
  for (const std::string& line : got) EXPECT_LT(line.size(), 64u * 1024) << line.substr(0, 200);
  auto answer = [&](const std::string& id) {
    for (const std::string& line : got) {
      if (line.find(R"("id":)" + id + ",") != std::string::npos) return line;
    }
    return std::string();
  };
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: the id is longer than 64 KiB"}})"),
            std::string::npos);
  EXPECT_NE(answer("2").find("\"Method not found: " + std::string(200, 'x') + "\u2026\""), std::string::npos);
  EXPECT_NE(answer("3").find(R"(unknown backend \")" + std::string(200, 'x') + "\u2026"), std::string::npos);
  EXPECT_NE(answer("4").find(R"("isError":true)"), std::string::npos);
  // The failed statement is a warning, cut, beside the other backend's hit.
  const std::string search = answer("5");
  EXPECT_NE(search.find(R"("isError":false)"), std::string::npos) << search.substr(0, 300);
  EXPECT_NE(search.find(R"("id":"j1")"), std::string::npos);
  EXPECT_NE(search.find("SurrealDB statement failed: \\\"" + std::string(100, 'e')), std::string::npos);
  EXPECT_NE(answer("6").find(R"("isError":true)"), std::string::npos);
}

TEST(Mcp, CallsWaitingBeyondTheLimitAreRefusedNotHeld) {
  FakeServer hung(never_answers);
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = hung.url();
  std::string input = kInit;
  // Eight run, 256 wait, the next is refused.
  for (int i = 1; i <= 8 + 256 + 1; ++i) input += call(i, "search", R"({"query":"q","backends":["surreal"]})");
  ProcessResult r = session(env, input, 2);
  EXPECT_EQ(r.exit_code, 0);
  // Which call meets the full queue first depends on how soon the eight
  // workers took theirs; the second line is that call's refusal.
  std::vector<std::string> got = lines(r.out);
  ASSERT_GE(got.size(), 2u) << r.out.substr(0, 500);
  EXPECT_NE(got[1].find(R"(,"result":{"content":[{"type":"text","text":"too many tool calls )"
                        R"(are waiting: wait for answers before sending more"}],"isError":true}})"),
            std::string::npos)
      << got[1];
  EXPECT_GE(std::stoi(got[1].substr(got[1].find(R"("id":)") + 5)), 257);
}

TEST(Mcp, IngestReadsOnlyInsideTheAllowedFoldersAndReportsAsTheCommandLine) {
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  // Which paths lie inside is the folder check's own table; here, that
  // the server judges every path before it reads any, and reads only
  // regular files.
  TempDir home;
  const std::filesystem::path root = home.path() / "notes";
  std::filesystem::create_directories(root);
  const std::string a = home.write("notes/a.md", "inside").string();
  const std::string b = home.write("notes/b.md", "also inside").string();
  const std::string out = home.write("secret.md", "outside").string();
  // Links that lead to the server's own protocol pipes, and a FIFO no one
  // writes to: none is opened for reading, and the session goes on.
  std::filesystem::create_symlink("/proc/self/fd/1", root / "stdout.md");
  std::filesystem::create_symlink("/dev/stdin", root / "stdin.md");
  ASSERT_EQ(::mkfifo((root / "fifo.md").c_str(), 0600), 0);
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  ProcessResult cli = run_process(tool_path(), {"ingest", a, b, "--surreal", "--json"}, env);
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const std::size_t sent_by_cli = surreal.requests().size();

  auto ingest = [](int id, const std::string& paths, const std::string& meta = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"ingest","arguments":{"paths":)" + paths +
           R"(,"backends":["surreal"]})" + meta + "}}\n";
  };
  const std::string r = (root).string();
  const std::string kNotRegular = "not a regular file (only files are read here)";
  struct Refusal {
    std::string paths, text;
  };
  const std::string where = " is outside the folders ingest may read (" + std::filesystem::canonical(root).string() +
                            "): allow its folder in TAVRO_RAG_INGEST_ROOTS or among the client's roots";
  const Refusal refusals[] = {
      {"[\"" + out + "\"]", out + where},
      {"[\"" + a + "\",\"" + out + "\"]", out + where},
      {"[\"" + r + "/missing.md\"]", "cannot read document " + r + "/missing.md: No such file or directory"},
      {"[\"" + r + "/stdout.md\"]", r + "/stdout.md" + where},
      {"[\"" + r + "/stdin.md\"]", r + "/stdin.md" + where},
      {"[\"" + r + "/fifo.md\"]", "cannot read document " + r + "/fifo.md: " + kNotRegular},
  };
  std::string input = kInit;
  int id = 1;
  for (const Refusal& c : refusals) input += ingest(id++, c.paths);
  input += ingest(id, "[\"" + a + "\",\"" + b + "\"]", R"(,"_meta":{"progressToken":"p"})");
  env["TAVRO_RAG_INGEST_ROOTS"] = ":" + r + ":";
  ProcessResult mcp = session(env, input, 1 + std::size(refusals) + 3);
  EXPECT_EQ(mcp.err, "");
  std::vector<std::string> got = lines(mcp.out);
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    std::string want = R"("id":)" + std::to_string(i + 1) + R"(,"result":{"content":[{"type":"text","text":)" +
                       "\"" + refusals[i].text + R"("}],"isError":true})";
    EXPECT_NE(mcp.out.find(want), std::string::npos) << want;
  }
  // Only the last call sent anything: its look-ups and writes.
  EXPECT_EQ(surreal.requests().size(), 2 * sent_by_cli);
  // Progress after each document, in order, then the result.
  const std::string p1 = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p","progress":1,"total":2,"message":")" + a + "\"}}";
  const std::string p2 = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p","progress":2,"total":2,"message":")" + b + "\"}}";
  auto at = [&](const std::string& text) { return mcp.out.find(text); };
  ASSERT_NE(at(p1), std::string::npos) << mcp.out;
  ASSERT_NE(at(p2), std::string::npos);
  const std::string result = R"("structuredContent":)" + minified(cli.out) + R"(,"isError":false})";
  ASSERT_NE(at(result), std::string::npos) << mcp.out;
  EXPECT_LT(at(p1), at(p2));
  EXPECT_LT(at(p2), at(result));

  // Without allowed folders, nothing is read.
  env.erase("TAVRO_RAG_INGEST_ROOTS");
  ProcessResult none = session(env, kInit + ingest(1, "[\"" + a + "\"]"), 2);
  EXPECT_NE(none.out.find("ingest reads only inside folders you allow: set TAVRO_RAG_INGEST_ROOTS"), std::string::npos);
}

TEST(Mcp, IngestWalksFoldersInsideTheAllowedOnesAsTheCommandLineDoes) {
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  const std::string root = std::filesystem::canonical(home.path()).string();
  const std::string notes = root + "/notes";
  home.write("notes/a.md", "a");
  home.write("notes/sub/b.md", "b");
  home.write("notes/c.bin", std::string("\0", 1));
  home.write("other/d.md", "d");
  std::filesystem::create_symlink(root + "/other", notes + "/elsewhere");
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  ProcessResult cli = run_process(tool_path(), {"ingest", "-r", "--prune", notes, "--surreal", "--json"}, env);
  ASSERT_EQ(cli.exit_code, 0) << cli.err;

  env["TAVRO_RAG_INGEST_ROOTS"] = notes;
  const std::string args = R"("backends":["surreal"])";
  struct Refusal {
    std::string args, text;
  };
  const std::string where = " is outside the folders ingest may read (" + notes +
                            "): allow its folder in TAVRO_RAG_INGEST_ROOTS or among the client's roots";
  const Refusal refusals[] = {
      {R"({"folders":[")" + root + "/other\"]," + args + "}", root + "/other" + where},
      {R"({"folders":[")" + notes + "/elsewhere\"]," + args + "}", notes + "/elsewhere" + where},
      {R"({"folders":[")" + notes + "/../other\"]," + args + "}",
       notes + "/../other climbs with \\\"..\\\": give the file's path without it (ingest reads only inside the folders you allow)"},
      {R"({"folders":[")" + notes + "/a.md\"]," + args + "}", notes + "/a.md is not a folder: give files in paths"},
      {R"({"paths":[")" + notes + R"(/a.md"],"prune":true,)" + args + "}",
       "prune removes what was deleted from folders, so it needs folders"},
      {"{" + args + "}", "ingest needs paths (files to store) or folders (to store every file in them)"},
  };
  std::string input = kInit;
  int id = 1;
  for (const Refusal& c : refusals) input += call(id++, "ingest", c.args);
  input += R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":"ingest","arguments":{"folders":[")" +
           notes + R"("],"prune":true,)" + args + R"(},"_meta":{"progressToken":"p"}}})" + "\n";
  ProcessResult mcp = session(env, input, 1 + std::size(refusals) + 4);
  EXPECT_EQ(mcp.err, "");
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    std::string want = R"("id":)" + std::to_string(i + 1) + R"(,"result":{"content":[{"type":"text","text":")" +
                       refusals[i].text + R"("}],"isError":true})";
    EXPECT_NE(mcp.out.find(want), std::string::npos) << want << "\n" << mcp.out;
  }
  // Progress after each file found, the skipped one too, then the report
  // the command line gives.
  for (auto [n, path] : {std::pair{1, notes + "/a.md"}, {2, notes + "/c.bin"}, {3, notes + "/sub/b.md"}}) {
    std::string progress = R"("progressToken":"p","progress":)" + std::to_string(n) + R"(,"total":3,"message":")" + path;
    EXPECT_NE(mcp.out.find(progress), std::string::npos) << progress << "\n" << mcp.out;
  }
  EXPECT_NE(mcp.out.find(R"("structuredContent":)" + minified(cli.out) + R"(,"isError":false})"), std::string::npos)
      << mcp.out << "\n" << cli.out;
}

TEST(Mcp, IngestReadsInsideAFolderWhoseNameIsNotUtf8) {
  // The folder's name is Latin-1, as old archives hold; a JSON path cannot
  // spell it, so the call reaches it through a link. The command line
  // stores the file, and so must the server.
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  const std::string folder = (home.path() / "caf\xe9").string();
  std::filesystem::create_directories(folder);
  home.write("caf\xe9/n.md", "inside");
  std::filesystem::create_directory_symlink(folder, home.path() / "cafe");
  const std::string path = (home.path() / "cafe" / "n.md").string();
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  ProcessResult cli = run_process(tool_path(), {"ingest", path, "--surreal", "--json"}, env);
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  env["TAVRO_RAG_INGEST_ROOTS"] = folder;
  ProcessResult r = session(env, kInit + call(1, "ingest", "{\"paths\":[\"" + path + "\"],\"backends\":[\"surreal\"]}"), 2);
  EXPECT_NE(r.out.find(R"("structuredContent":)" + minified(cli.out) + R"(,"isError":false})"), std::string::npos)
      << r.out.substr(0, 400);
}

TEST(Mcp, IngestRefusesAPathWhoseResolvedFormTheSystemCannotGive) {
  // A link inside the allowed folder leads into folders outside whose whole
  // path is longer than the system resolves (PATH_MAX): the path as given
  // still opens, and its text alone looks inside.
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  std::filesystem::create_directories(home.path() / "root");
  std::filesystem::create_directories(home.path() / "out");
  const std::string name(200, 'd');
  int dir = ::open((home.path() / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::string first, rest;
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    (i < 15 ? first : rest) += "/" + name;
  }
  int file = ::openat(dir, "deepsecret", O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::write(file, "SECRET", 6), 6);
  ::close(file);
  ::close(dir);
  std::filesystem::create_symlink((home.path() / "out").string() + first, home.path() / "root" / "hop");
  const std::string path = (home.path() / "root" / "hop").string() + rest + "/deepsecret";
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  env["TAVRO_RAG_INGEST_ROOTS"] = (home.path() / "root").string();
  ProcessResult r = session(env, kInit + call(1, "ingest", "{\"paths\":[\"" + path + "\"],\"backends\":[\"surreal\"]}"), 2);
  EXPECT_NE(r.out.find("is outside the folders ingest may read"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_TRUE(surreal.requests().empty());
}

TEST(Mcp, IngestReadsInsideTheRootsTheClientOffersAsTheyChange) {
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  const std::string a = home.write("notes/a.md", "inside").string();
  home.write("other/x.md", "x");
  const std::string notes = "file://" + (home.path() / "notes").string();
  const std::string other = "file://" + (home.path() / "other").string();
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  auto roots = [](int n, const std::string& uri) {
    return R"({"jsonrpc":"2.0","id":"tavro-roots-)" + std::to_string(n) + R"(","result":{"roots":[{"uri":")" + uri +
           R"("}]}})" + "\n";
  };
  const std::string changed = R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})" "\n";
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ingest",)"
                           R"("arguments":{"paths":[")" + a + R"("],"backends":["surreal"]}}})" "\n";
  struct Case {
    std::string name, input, expected;
  };
  const Case cases[] = {
      {"offered", init + roots(1, notes) + call, R"("isError":false)"},
      {"withdrawn", init + roots(1, notes) + changed + call + roots(2, other),
       "is outside the folders ingest may read"},
      {"refused", init + R"({"jsonrpc":"2.0","id":"tavro-roots-1","error":{"code":-32603,"message":"no"}})" "\n" + call,
       "the client answered roots/list with an error"},
      // Only an answer to the very request counts, and only the first.
      {"not the request's id", init + R"({"jsonrpc":"2.0","id":"tavro-roots-1x","result":{"roots":[{"uri":"file:///"}]}})"
                                   "\n" + roots(1, other) + call,
       "is outside the folders ingest may read"},
      {"answered twice", init + roots(1, other) + roots(1, "file:///") + call, "is outside the folders ingest may read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // initialize, the roots requests, then the call's answer.
    ProcessResult r = session(env, c.input, c.name == "withdrawn" ? 4 : 3);
    std::vector<std::string> got = lines(r.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[1], R"({"jsonrpc":"2.0","id":"tavro-roots-1","method":"roots/list"})");
    EXPECT_NE(got.back().find(c.expected), std::string::npos) << got.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST(Mcp, ATerminationSignalEndsTheServerCleanlyDuringAHungCall) {
  FakeServer hung(never_answers);
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = hung.url();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Initialize and ping answered; the search waits on the hung backend
    // when the signal comes.
    ProcessResult r = session(env,
                              kInit + call(1, "search", R"({"query":"q","backends":["surreal"]})") +
                                  R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n",
                              2, sig);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
  }
}

TEST(Mcp, MessagesTheReaderMustMendAreAnsweredWithTheirIds) {
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  // A string cut inside an emoji, as JSON.stringify writes it; an id that is
  // a lone surrogate; an integer id past 64 bits.
  ProcessResult r = session(env,
                            kInit + call(1, "search", R"({"query":"needle \ud83d","backends":["surreal"]})") +
                                R"({"jsonrpc":"2.0","id":"\udc00","method":"ping"})" "\n"
                                R"({"jsonrpc":"2.0","id":100000000000000000000,"method":"ping"})" "\n" +
                                call(2, "search", R"({"query":"q","limit":100000000000000000000})"),
                            5);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":1,"result":{"content":[)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":"\udc00","result":{}})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":100000000000000000000,"result":{}})"), std::string::npos);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"limit must be an )"
                       R"(integer from 1 to 1000"}],"isError":true}})"),
            std::string::npos);
}

TEST(Mcp, AFailedWriteIsAnErrorAndAClosedReaderTheEndOfTheSession) {
  TempDir home;
  auto env = base_env(home.path().string());
  const std::string input = kInit + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  ProcessResult full = run_process("/bin/sh", {"-c", "exec \"$0\" --mcp >/dev/full", tool_path()}, env, input);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "tavro-rag: cannot write to standard output: No space left on device\n");
  ProcessResult gone = run_process(tool_path(), {"--mcp"}, env, input, /*stdout_reader_gone=*/true);
  EXPECT_EQ(gone.exit_code, 0);
  EXPECT_EQ(gone.err, "");
  // Started with standard output closed: no answer could go anywhere.
  ProcessResult closed = run_with_closed_streams(tool_path(), {"--mcp"}, env, ClosedStreams::Output);
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err, "tavro-rag: cannot write to standard output: Bad file descriptor\n");
}

TEST(Mcp, NonBlockingStandardStreamsFromALauncherAreWaitedOn) {
  // Launchers built on event loops may hand over pipes in non-blocking mode:
  // no input yet is not its end, and a full output pipe is not a failure.
  TempDir home;
  // Nothing to read at first; then forty tools/list answers, far more than
  // the pipe holds, written while nobody reads.
  std::string input = kInit;
  for (int i = 1; i <= 40; ++i) input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" "\n";
  ProcessResult r = run_session(tool_path(), {"--mcp"}, base_env(home.path().string()), input,
                                {.nonblocking = true,
                                 .input_after = std::chrono::milliseconds(300),
                                 .read_after = std::chrono::milliseconds(500)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string& got = r.out;
  EXPECT_EQ(lines(got).size(), 41u);
  EXPECT_NE(got.find(R"({"jsonrpc":"2.0","id":40,"result":{"tools":[)"), std::string::npos);
}

TEST(Mcp, ALastMessageWithoutANewlineIsAnswered) {
  TempDir home;
  // Lines of JSON whitespace alone are no messages either.
  ProcessResult r = run_process(tool_path(), {"--mcp"}, base_env(home.path().string()),
                                kInit + "\r\r\n \r \n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::string::npos) << r.out;
  EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
}

#ifndef __SANITIZE_THREAD__  // its runtime starts a thread of its own
TEST(Mcp, AServerShortOfThreadsServesWithThoseItCouldStartOrSaysWhy) {
  // RLIMIT_NPROC binds only an unprivileged user: the server runs as nobody.
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") || !std::filesystem::exists("/usr/bin/prlimit")) {
    GTEST_SKIP() << "needs root, setpriv and prlimit";
  }
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  // A copy nobody can run, wherever the build tree lies.
  std::filesystem::permissions(home.path(), std::filesystem::perms::all);
  const std::string tool = (home.path() / "tavro-rag").string();
  std::filesystem::copy_file(tool_path(), tool);
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  const std::string input = kInit + call(1, "search", R"({"query":"q","backends":["surreal"]})") +
                            R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
  auto as_nobody = [&](int tasks) {
    return run_process("/usr/bin/prlimit", {"--nproc=" + std::to_string(tasks), "/usr/bin/setpriv", "--reuid=65534",
                                            "--regid=65534", "--clear-groups", tool, "--mcp"},
                       env, input);
  };
  // No thread at all: one line, exit 1.
  ProcessResult none = as_nobody(1);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "tavro-rag: cannot start the server's threads: Resource temporarily unavailable\n");
  // A worker or two: the session is served.
  ProcessResult few = as_nobody(3);
  EXPECT_EQ(few.exit_code, 0) << few.err;
  EXPECT_EQ(few.err, "");
  EXPECT_NE(few.out.find(R"({"jsonrpc":"2.0","id":1,"result":{"content":[)"), std::string::npos) << few.out;
  EXPECT_NE(few.out.find(R"({"jsonrpc":"2.0","id":2,"result":{}})"), std::string::npos) << few.out;
}
#endif

TEST(Mcp, AnIngestReportTooLargeForOneMessageIsCutOrSummedUpNeverLost) {
  // SurrealDB refuses the write of "alpha" in 5 MiB of words.
  const std::string words(5 * 1024 * 1024, 'w');
  FakeServer surreal([&](const FakeRequest& r) {
    if (r.body.find("UPSERT") == std::string::npos || r.body.find("alpha") == std::string::npos) {
      return FakeResponse{200, R"([{"status":"OK","result":[]}])"};
    }
    return FakeResponse{200, R"([{"status":"ERR","result":")" + words + R"("}])"};
  });
  TempDir home;
  const std::string a = home.write("notes/a.md", "alpha").string();
  // Files whose paths, escaped twice in a result, outgrow one message: 200
  // paths of 4,000 bytes of control characters, 6 bytes each once escaped.
  std::filesystem::path deep = home.path() / "notes";
  const std::string part(250, '\x01');
  for (int i = 0; i < 15; ++i) deep /= part;
  std::filesystem::create_directories(deep);
  std::string paths;
  for (int i = 0; i < 200; ++i) {
    std::string name = std::to_string(i) + std::string(200, '\x02');
    std::ofstream((deep / name).string()) << "doc " << i;
    paths += std::string(i ? "," : "") + json_str((deep / name).string());
  }
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  env["TAVRO_RAG_INGEST_ROOTS"] = (home.path() / "notes").string();
  ProcessResult r = session(env,
                            kInit + call(1, "ingest", "{\"paths\":[\"" + a + "\"],\"backends\":[\"surreal\"]}") +
                                call(2, "ingest", "{\"paths\":[" + paths + "],\"backends\":[\"surreal\"]}"),
                            3);
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out.substr(0, 300);
  for (const std::string& line : got) EXPECT_LT(line.size(), 8u * 1024 * 1024);
  // The two calls run side by side: their answers come in either order.
  auto answer = [&](int id) {
    for (const std::string& line : got) {
      if (line.starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",")) return line;
    }
    return std::string();
  };
  // The warning is cut, beside the document's report.
  const std::string one = answer(1), many = answer(2);
  EXPECT_NE(one.find(R"("isError":false)"), std::string::npos) << one.substr(0, 300);
  EXPECT_NE(one.find(std::string(3900, 'w') + "\u2026"), std::string::npos) << one.substr(0, 600);
  EXPECT_LT(one.size(), 64u * 1024);
  // The report of 200 documents is summed up.
  EXPECT_EQ(many, R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"the ingest of 200 files ran, )"
                  R"(but its report is too large for one message; ingest fewer files per call to see each one. )"
                  R"(Outcomes: surreal created 200; 0 warnings"}],"isError":true}})");
}

TEST(Mcp, EveryAnswerFinishedAtTheEndOfInputIsWritten) {
  // Eight calls end together just after the input ends; a call that ends
  // wakes the reader, which then ends the process as soon as it finds no
  // call left. Each answer takes a while to build and write, so a call that
  // left the table before its answer was written would lose it.
  const std::string body(2 * 1024 * 1024, 'b');
  FakeServer surreal([&](const FakeRequest&) {
    return FakeResponse{200, R"([{"status":"OK","result":[{"id":"k","title":"t","body":"q )" + body + R"("}]}])"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = surreal.url();
  std::string input = kInit;
  for (int i = 1; i <= 8; ++i) input += call(i, "search", R"({"query":"q","backends":["surreal"]})");
  // The server waits half a second at the end of input for calls still
  // running, then ends anyway. A session over sooner ended because no call
  // was left: then every answer must have been written. Slower sessions
  // (a busy machine, a sanitizer build) say nothing either way.
  int judged = 0;
  for (int round = 0; round < 20; ++round) {
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_process(tool_path(), {"--mcp"}, env, input);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    if (took >= std::chrono::milliseconds(450)) continue;
    ++judged;
    EXPECT_EQ(lines(r.out).size(), 9u) << "round " << round;
  }
  std::cout << judged << " of 20 sessions ended before the server's wait\n";
}

}  // namespace
}  // namespace tavro
