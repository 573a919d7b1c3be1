/*
 * Checks the Vertex adapter from its request text up to whole searches against a local fake
 * server. The plain tests call the pieces directly: the URL, the corpus name, the request body and
 * the parsing of an answer. The fixture tests put shell scripts named gcloud and nuv in a
 * temporary folder, make it the whole PATH, and then search, so that a token goes from script to
 * request header and the answer comes back as hits or as an error text. PATH belongs to the whole
 * process, so the scripts must be written before the search and the old value put back afterwards.
 */
#include "backends/vertex.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "text/json_write.h"

#include "support/fake_server.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::fake_env;
using testing::FakeResponse;
using testing::FakeServer;
using testing::TempDir;

// The settings come from the map given here, not from the process environment, so a test decides
// which ones are missing.
RagConfig vertex_cfg(std::map<std::string, std::string> vars) { return RagConfig::from_env(fake_env(vars)); }

TEST(Vertex, RequestPieces) {
  // A bare corpus id is completed with the project and location: "123" becomes
  // projects/proj/locations/europe-west4/ragCorpora/123.
  VertexBackend b(vertex_cfg({{"VERTEX_PROJECT", "proj"}, {"VERTEX_LOCATION", "europe-west4"},
                              {"VERTEX_RAG_CORPUS", "123"}}),
                  HttpAgent());
  EXPECT_EQ(b.url(),
            "https://europe-west4-aiplatform.googleapis.com/v1/projects/proj/locations/europe-west4:retrieveContexts");
  EXPECT_EQ(b.corpus_name(), "projects/proj/locations/europe-west4/ragCorpora/123");
  // The body is compared byte for byte, so member order counts too. The quotes in the query must
  // come out escaped, or they would end the JSON string early.
  EXPECT_EQ(b.request_body("say \"hi\"", 8),
            R"({"vertexRagStore":{"ragResources":[{"ragCorpus":"projects/proj/locations/europe-west4/ragCorpora/123"}]},)"
            R"("query":{"text":"say \"hi\"","ragRetrievalConfig":{"topK":8}}})");
  // topK is an int32: larger limits ask for as many as it can hold.
  const std::pair<std::uint64_t, std::string> top_k[] = {
      {1, "1"},
      {2147483647, "2147483647"},
      {2147483648, "2147483647"},
      {UINT64_MAX, "2147483647"},
  };
  for (const auto& [limit, text] : top_k) {
    // The closing braces are part of the expected ending, so the number has to stop where the text
    // says it does.
    EXPECT_TRUE(b.request_body("q", limit).ends_with(R"("query":{"text":"q","ragRetrievalConfig":{"topK":)" + text +
                                                     "}}}"))
        << limit;
  }
  // A corpus given by its full name is used as it stands: project "p" does not replace the "x"
  // inside it.
  VertexBackend full(vertex_cfg({{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "projects/x/locations/y/ragCorpora/z"}}),
                     HttpAgent());
  EXPECT_EQ(full.corpus_name(), "projects/x/locations/y/ragCorpora/z");
  // The order matters: gcloud is tried first, and nuv is the fallback.
  EXPECT_EQ(full.token_commands(),
            (std::vector<std::vector<std::string>>{{"gcloud", "auth", "print-access-token"}, {"nuv", "token"}}));
}

TEST(Vertex, ContextsToHits) {
  JsonDoc doc;
  ASSERT_FALSE(read_json(doc, R"({"contexts": {"contexts": [
      {"sourceUri": "gs://b/a.md", "sourceDisplayName": "a.md", "text": "Alpha  beta", "score": 0.9},
      {"sourceUri": "", "sourceDisplayName": "b.md"},
      {"text": 5},
      7
  ]}})"));
  // An element that lacks something still yields a hit, so hits and elements stay one to one. The
  // run of two spaces in the first text becomes one; the empty sourceUri gives way to the display
  // name "b.md"; a text that is a number, and an element that is no object, leave empty strings.
  EXPECT_EQ(parse_vertex_contexts(doc, "beta", 8).value(),
            (std::vector<RawHit>{{"gs://b/a.md", "a.md", "Alpha beta"}, {"b.md", "b.md", ""}, {"", "", ""}, {"", "", ""}}));
  // Members nobody reads hold numbers of any size (and, unread, anything).
  JsonDoc big;
  ASSERT_FALSE(read_json(big, R"({"contexts": {"n": -1e999999, "contexts": [
      {"sourceUri": "gs://b/a.md", "score": 18446744073709551616, "sourceDisplayName": "a.md", "text": "Alpha beta",
       "chunk": {"pageSpan": {"firstPage": 1e400, "x": [tru]}}}
  ]}, "next": 123456789012345678901234567890})"));
  EXPECT_EQ(parse_vertex_contexts(big, "beta", 8).value(), (std::vector<RawHit>{{"gs://b/a.md", "a.md", "Alpha beta"}}));
  JsonDoc bad;
  // read_json accepts this although 5x is not JSON, because values are checked when they are read.
  // The error therefore comes from parse_vertex_contexts, and a caller must be ready for failure
  // at both steps.
  ASSERT_FALSE(read_json(bad, R"({"contexts": {"contexts": [{"text": 5x}]}})"));
  EXPECT_TRUE(parse_vertex_contexts(bad, "q", 8).error().display().starts_with(
      "protocol error: bad JSON from Vertex: Failed to read JSON: "));
  // A missing member, or one of another type, counts as no results and not as an error.
  for (const char* empty : {"{}", R"({"contexts": {}})", R"({"contexts": {"contexts": {}}})", "[]"}) {
    JsonDoc d;
    ASSERT_FALSE(read_json(d, empty));
    EXPECT_TRUE(parse_vertex_contexts(d, "q", 8).value().empty()) << empty;
  }
}

TEST(Vertex, ContextsPastTheLimitAreLeftUnread) {
  JsonDoc doc;
  // The third element is broken on purpose. With a limit of 2 the parser stops after "a" and "b"
  // and must not reach it; a limit of 3 would.
  ASSERT_FALSE(read_json(doc, R"({"contexts": {"contexts": [{"sourceUri": "a"}, {"sourceUri": "b"}, tru]}})"));
  auto hits = parse_vertex_contexts(doc, "q", 2);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(*hits, (std::vector<RawHit>{{"a", "", ""}, {"b", "", ""}}));
}

// Token programs are small scripts in a folder that is the whole PATH.
class VertexSearch : public ::testing::Test {
 protected:
  // With this folder as the whole PATH, a gcloud installed on the machine cannot be picked up in
  // place of the script.
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // Writing a name again replaces the program, which lets one test run through several cases.
  // Without the execute bits the script could not be started.
  void script(const std::string& name, const std::string& body) {
    auto path = bin_.write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  // The default settings are the least that passes the configuration checks; the location is left
  // to its default.
  std::expected<std::vector<RawHit>, BackendError> search(const std::string& base_url,
                                                          std::map<std::string, std::string> vars = {
                                                              {"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}}) {
    return VertexBackend(vertex_cfg(vars), HttpAgent(), base_url).search("beta", 8);
  }

  TempDir bin_;
  std::string old_path_;
};

TEST_F(VertexSearch, ChecksInOrderBeforeAnyTokenCommand) {
  script("gcloud", "touch \"$0.ran\"; echo tok");
  // Settings are added from call to call, so the messages also show the order of the checks:
  // project first, then corpus.
  EXPECT_EQ(search("http://127.0.0.1:1", {}).error().display(),
            "not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)");
  EXPECT_EQ(search("http://127.0.0.1:1", {{"VERTEX_PROJECT", "p"}}).error().display(),
            "not configured: set VERTEX_RAG_CORPUS to a ragCorpora id or name");
  // The location begins the host name, so it is held to letters, digits and hyphens. Put in front
  // of the host suffix, "evil.example/x" would make evil.example the host and the rest a path.
  EXPECT_EQ(search("http://127.0.0.1:1", {{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"},
                                          {"VERTEX_LOCATION", "evil.example/x"}})
                .error()
                .display(),
            "not configured: VERTEX_LOCATION must be a region name such as us-central1 (letters, digits, "
            "hyphens), got \"evil.example/x\"");
  EXPECT_EQ(search("http://127.0.0.1:1", {{"GOOGLE_CLOUD_PROJECT", "p\r\nX-Injected: 1"}, {"VERTEX_RAG_CORPUS", "c"}})
                .error()
                .display(),
            "not configured: VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT) must not contain control characters such as "
            "line breaks");
  EXPECT_FALSE(std::filesystem::exists(bin_.path() / "gcloud.ran"));
}

TEST_F(VertexSearch, TokenCommandFailures) {
  struct Case {
    std::string gcloud, nuv;  // script bodies; empty: program missing
    std::string message;
  };
  // With TAIL the line is 134 characters long; the message keeps the first 120, so neither the
  // last ten e's nor TAIL may show.
  std::string long_err(130, 'e');
  // When both commands fail, the message tells of the last one tried, so gcloud's "oops" does not
  // appear. Blank lines and outer spaces are dropped from standard error, and a command killed by
  // a signal without a word leaves the reason empty.
  const Case cases[] = {
      {"", "", "not configured: no GCP access token (nuv: No such file or directory)"},
      {"echo oops >&2; exit 1", "", "not configured: no GCP access token (nuv: No such file or directory)"},
      {"", "printf '\\n\\n  boom  \\n' >&2; exit 3", "not configured: no GCP access token (nuv failed: boom)"},
      {"", "echo " + long_err + "TAIL >&2; exit 1",
       "not configured: no GCP access token (nuv failed: " + std::string(120, 'e') + ")"},
      {"", "kill -9 $$", "not configured: no GCP access token (nuv failed: )"},
      {"", "printf ' \\n\\t'", "not configured: no GCP access token (nuv printed an empty token)"},
  };
  for (const Case& c : cases) {
    // Scripts of the previous case must go first, since an empty body stands for a missing
    // program. Removing a file that is not there is no error.
    std::filesystem::remove(bin_.path() / "gcloud");
    std::filesystem::remove(bin_.path() / "nuv");
    if (!c.gcloud.empty()) script("gcloud", c.gcloud);
    if (!c.nuv.empty()) script("nuv", c.nuv);
    auto got = search("http://127.0.0.1:1");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.message);
  }
}

// The noise is 2000 lines of 36 bytes, 72000 in all, more than the 65536 a Linux pipe holds by
// default. If standard error were left undrained, the script would block before printing its
// token.
TEST_F(VertexSearch, SecondCommandsTokenReachesTheService) {
  // gcloud is missing; nuv prints the token with a trailing newline and
  // writes a lot to standard error, which must not stall it.
  script("nuv", "i=0; while [ $i -lt 2000 ]; do echo 'noise noise noise noise noise noise' >&2; i=$((i+1)); done; "
                "echo \"tok-$1\"");
  FakeServer server([](const testing::FakeRequest&) {
    return FakeResponse{200, R"({"contexts":{"contexts":[{"sourceUri":"gs://b/x","sourceDisplayName":"x","text":"alpha beta"}]}})"};
  });
  auto got = search(server.url());
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, (std::vector<RawHit>{{"gs://b/x", "x", "alpha beta"}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // No location was set, so this also fixes the default, us-central1.
  EXPECT_EQ(requests[0].target, "/v1/projects/p/locations/us-central1:retrieveContexts");
  // The script's $1 is "token", the argument in nuv's command, hence tok-token. The newline echo
  // adds must be gone, as it would break the header.
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer tok-token");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"vertexRagStore":{"ragResources":[{"ragCorpus":"projects/p/locations/us-central1/ragCorpora/c"}]},)"
            R"("query":{"text":"beta","ragRetrievalConfig":{"topK":8}}})");
}

TEST_F(VertexSearch, ServiceFailures) {
  script("gcloud", "echo tok-12345");
  FakeServer denied([](const testing::FakeRequest&) { return FakeResponse{403, R"({"error":"denied"})"}; });
  EXPECT_EQ(search(denied.url()).error().display(), R"(protocol error: HTTP 403: {"error":"denied"})");
  // This service repeats the credentials it was sent. Error bodies are shown to the user, so the
  // token must be masked before the text gets there.
  FakeServer echo([](const testing::FakeRequest& r) {
    return FakeResponse{401, "rejected " + r.headers.at("authorization")};
  });
  EXPECT_EQ(search(echo.url()).error().display(), "protocol error: HTTP 401: rejected Bearer ***");
  FakeServer garbage([](const testing::FakeRequest&) { return FakeResponse{200, "<html>"}; });
  EXPECT_TRUE(search(garbage.url()).error().display().starts_with(
      "protocol error: bad JSON from Vertex: Failed to read JSON: "));
}

TEST_F(VertexSearch, TokenCommandsThatHangFloodOrSmuggleAreSkipped) {
  // Each case is a faulty command: alone (as nuv, the last) it gives the
  // failure shown; first (as gcloud) it is passed over for nuv's token.
  struct Case {
    std::string command;
    std::string failure;  // with "{}" for the program name
  };
  // Programs are named by full path because the scripts inherit the narrowed PATH. 70000 bytes
  // exceed the 64 KiB (65536) allowed for a token.
  const Case cases[] = {
      {"/usr/bin/sleep 1000", "{} failed: timed out after 0.3 s"},
      {"/usr/bin/yes >&2; exit 1", "{} failed: timed out after 0.3 s"},
      {"printf 'tok\\r\\nX-Injected: 1\\n'", "{} printed a token with control characters"},
      {"printf 'tok\\033[2J'", "{} printed a token with control characters"},
      {"/usr/bin/head -c 70000 /dev/zero | /usr/bin/tr '\\0' a", "{} printed an oversized token (over 64 KiB)"},
  };
  FakeServer server([](const testing::FakeRequest&) { return FakeResponse{200, "{}"}; });
  auto search_with_limit = [&] {
    VertexBackend b(vertex_cfg({{"VERTEX_PROJECT", "p"}, {"VERTEX_RAG_CORPUS", "c"}}), HttpAgent(), server.url());
    // The limit of 300 ms is where the "0.3 s" in the expected messages comes from; change both
    // together.
    b.set_token_time_limit(std::chrono::milliseconds(300));
    return b.search("q", 8);
  };
  for (const Case& c : cases) {
    std::filesystem::remove(bin_.path() / "gcloud");
    script("nuv", c.command);
    auto alone = search_with_limit();
    ASSERT_FALSE(alone.has_value()) << c.command;
    std::string failure = c.failure;
    failure.replace(failure.find("{}"), 2, "nuv");
    EXPECT_EQ(alone.error().display(), "not configured: no GCP access token (" + failure + ")") << c.command;

    script("gcloud", c.command);
    script("nuv", "echo tok-from-nuv");
    auto passed_over = search_with_limit();
    EXPECT_TRUE(passed_over.has_value()) << c.command << ": " << passed_over.error().display();
  }
  // A command that ended while something it started keeps its output open
  // does not hold the search.
  script("gcloud", "/usr/bin/sleep 1000 & echo $! > \"$0.bg\"; echo tok");
  auto left_running = search_with_limit();
  int background = 0;
  std::ifstream(bin_.path() / "gcloud.bg") >> background;
  // The sleep would outlive the test, so it is killed by the id the script wrote down. The check
  // for a positive id matters: kill with 0 would signal the test's own process group.
  if (background > 0) ::kill(background, SIGKILL);
  EXPECT_TRUE(left_running.has_value()) << left_running.error().display();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases) + 1);  // nothing sent for a failed token
  // The first five requests come from the rounds where nuv stepped in; the sixth, checked below,
  // carries gcloud's own token.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].headers["authorization"], "Bearer tok-from-nuv");
    EXPECT_EQ(requests[i].headers.count("x-injected"), 0u);
  }
  EXPECT_EQ(requests.back().headers["authorization"], "Bearer tok");
}

// Nothing is configured here, yet the answer is "unsupported": the refusal does not depend on the
// settings.
TEST(Vertex, IngestIsRefused) {
  VertexBackend b(vertex_cfg({}), HttpAgent());
  EXPECT_EQ(b.ingest(Document{}).error().display(),
            "ingest unsupported: vertex ingest goes through the GCS import pipeline (loomfeed)");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The same misbehaving services the other adapters meet, through the seam.
struct VertexFault {
  // Becomes part of the test's name, so it must be unique within the table.
  std::string name;
  std::function<FakeResponse()> answer;
  std::string warning;  // expected display text, or its start when `prefix`
  bool prefix = false;
};

FakeResponse mode(FakeResponse::Mode m, std::string body = "", int status = 200) {
  FakeResponse r{status, std::move(body)};
  r.mode = m;
  return r;
}

// Must stay above kVertexFaults, which takes its first 200 characters while the table is being
// initialised.
const std::string kTenMiB(10 * 1024 * 1024, 'x');

// An empty warning means the search succeeds without hits. An error body of exactly 10 MiB is
// quoted up to 200 characters, while one byte more leaves nothing after the status. Invalid UTF-8
// fails a 200 answer as bad JSON, but in an error body it is shown as U+FFFD.
const VertexFault kVertexFaults[] = {
    {"Hang_Vertex", [] { return mode(FakeResponse::Mode::Hang); },
     "unreachable: http://127.0.0.1:PORT/v1/projects/p/locations/us-central1:retrieveContexts: Network Error: "
     "Operation timed out with 0 bytes received"},
    {"Drip",
     [] {
       FakeResponse r = mode(FakeResponse::Mode::Drip, R"({"contexts":{"contexts":[]}})");
       r.drip_interval_ms = 5;
       return r;
     },
     ""},
    {"TenMiB", [] { return FakeResponse{500, kTenMiB}; }, "protocol error: HTTP 500: " + kTenMiB.substr(0, 200)},
    {"OverTenMiB", [] { return FakeResponse{500, kTenMiB + "y"}; }, "protocol error: HTTP 500: "},
    {"Truncated",
     [] {
       // Announces 100 bytes but holds 13, so the connection ends in the middle of the body.
       FakeResponse r{200, "{\"contexts\": "};
       r.announced_length = 100;
       return r;
     },
     "protocol error: bad JSON from Vertex: http://127.0.0.1:PORT/v1/", true},
    {"InvalidJson", [] { return FakeResponse{200, "<html>"}; }, "protocol error: bad JSON from Vertex: Failed to read JSON: ",
     true},
    {"InvalidUtf8", [] { return FakeResponse{200, "{\"contexts\": \"\xff\"}"}; },
     "protocol error: bad JSON from Vertex: Failed to read JSON: ", true},
    {"InvalidUtf8ErrorBody", [] { return FakeResponse{503, "busy \xff"}; }, "protocol error: HTTP 503: busy \ufffd"},
    {"RedirectLoop",
     [] {
       // The redirect leads back to the same path, so it would go on for good without the bound of
       // five.
       FakeResponse r{307, ""};
       r.extra_headers = {"Location: /v1/projects/p/locations/us-central1:retrieveContexts"};
       return r;
     },
     "unreachable: http://127.0.0.1:PORT/v1/projects/p/locations/us-central1:retrieveContexts: Too Many Redirects: "
     "Maximum (5) redirects followed"},
    {"UnexpectedShape", [] { return FakeResponse{200, "[1, 2]"}; }, ""},
};

class VertexFaults : public VertexSearch, public ::testing::WithParamInterface<int> {};

TEST_P(VertexFaults, EndInTheWarningText) {
  const VertexFault& f = kVertexFaults[GetParam()];
  script("gcloud", "echo tok-12345");
  FakeServer server([&](const testing::FakeRequest&) { return f.answer(); });
  auto got = search(server.url());
  std::string expected = f.warning;
  // The port is known only once the server runs. Just the first PORT is replaced, so a warning may
  // hold one.
  if (auto at = expected.find("PORT"); at != std::string::npos) expected.replace(at, 4, std::to_string(server.port()));
  // Has to come first: an empty text would otherwise fall through to the branches that expect an
  // error.
  if (expected.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_TRUE(got->empty());
  } else if (f.prefix) {
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().display().starts_with(expected)) << got.error().display();
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), expected);
  }
}

// The range follows the size of the table, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, VertexFaults, ::testing::Range(0, static_cast<int>(std::size(kVertexFaults))),
                         [](const auto& info) { return kVertexFaults[info.param].name; });

}  // namespace
}  // namespace tavro
