// Backends that fail, hang and answer oddly, for the Joplin and SurrealDB
// adapters in turn: every case ends in a warning, exit 0, and the other
// backend's hit still reported.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;
using Mode = FakeResponse::Mode;

// A loopback port with nothing listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct Adapter {
  std::string name;       // "joplin" or "surreal"
  std::string url_var;    // where the tool finds it
  std::string path;       // the request path of a search
  std::string good_body;  // a good search answer with one hit
  std::string json_name;  // the service's name in "bad JSON from ..."
};

const Adapter kJoplin{"joplin", "JOPLIN_URL", "/search", R"({"items":[{"id":"j1","title":"Good","body":"good q"}]})",
                      "Joplin"};
const Adapter kSurreal{"surreal", "SURREAL_URL", "/sql",
                       R"([{"status":"OK","result":[{"id":"s1","title":"Good","body":"good q"}]}])", "SurrealDB"};

struct Case {
  std::string name;
  std::function<FakeResponse(const Adapter&)> bad;  // the misbehaving answer
  // The warning's text after "warn[name]: " given the adapter and the bad
  // server's URL; only its start is compared when `prefix` is set.
  std::function<std::string(const Adapter&, const std::string&)> warning;
  bool prefix = false;
  // A second sound ending, when which one comes first depends on the
  // machine's speed: a text the warning holds.
  std::function<std::string(const Adapter&, const std::string&)> or_holding = nullptr;
};

FakeResponse with_mode(Mode m, std::string body = "", int status = 200) {
  FakeResponse r{status, std::move(body)};
  r.mode = m;
  return r;
}

const std::string kTenMiB(10 * 1024 * 1024, 'x');

const Case kCases[] = {
    {"Hang", [](const Adapter&) { return with_mode(Mode::Hang); },
     [](const Adapter& a, const std::string& url) {
       return "unreachable: " + url + a.path + ": Network Error: Operation timed out with 0 bytes received";
     }},
    {"DripsAWholeAnswer",
     [](const Adapter& a) {
       FakeResponse r{200, a.name == "joplin" ? R"({"items":[]})" : R"([{"status":"OK","result":[]}])"};
       r.mode = Mode::Drip;
       r.drip_interval_ms = 5;
       return r;
     },
     nullptr},
    {"ErrorBodyOfTenMiB", [](const Adapter&) { return FakeResponse{500, kTenMiB}; },
     [](const Adapter&, const std::string&) { return "protocol error: HTTP 500: " + kTenMiB.substr(0, 200); }},
    {"ErrorBodyOverTenMiB", [](const Adapter&) { return FakeResponse{500, kTenMiB + "y"}; },
     [](const Adapter&, const std::string&) { return std::string("protocol error: HTTP 500: "); }},
    {"TruncatedBody",
     [](const Adapter&) {
       FakeResponse r{200, "{\"items\": ["};
       r.announced_length = 100;
       return r;
     },
     [](const Adapter& a, const std::string& url) {
       return "protocol error: bad JSON from " + a.json_name + ": " + url + a.path + ": Network Error: ";
     },
     true},
    {"InvalidJson", [](const Adapter&) { return FakeResponse{200, "<html>oops</html>"}; },
     [](const Adapter& a, const std::string&) {
       return "protocol error: bad JSON from " + a.json_name + ": Failed to read JSON: ";
     },
     true},
    {"InvalidUtf8InAnswer", [](const Adapter&) { return FakeResponse{200, "{\"items\": [\"\xff\"]}"}; },
     [](const Adapter& a, const std::string&) {
       return "protocol error: bad JSON from " + a.json_name + ": Failed to read JSON: ";
     },
     true},
    {"InvalidUtf8InErrorBody", [](const Adapter&) { return FakeResponse{502, "bad \xff\xfe gateway"}; },
     [](const Adapter&, const std::string&) { return std::string("protocol error: HTTP 502: bad \ufffd\ufffd gateway"); }},
    {"RedirectLoop",
     [](const Adapter& a) {
       FakeResponse r{302, ""};
       r.extra_headers = {"Location: " + a.path};
       return r;
     },
     [](const Adapter& a, const std::string& url) {
       return "unreachable: " + url + a.path + ": Too Many Redirects: Maximum (5) redirects followed";
     }},
    // Failures before the final answer's headers: the exchange never gave an
    // answer, whatever had arrived before.
    {"RedirectToAClosedPort",
     [](const Adapter& a) {
       FakeResponse r{302, ""};
       r.extra_headers = {"Location: http://127.0.0.1:" + std::to_string(closed_port()) + a.path};
       return r;
     },
     [](const Adapter& a, const std::string& url) { return "unreachable: " + url + a.path + ": Connection Failed: "; },
     true},
    {"RedirectToAnotherScheme",
     [](const Adapter& a) {
       FakeResponse r{307, ""};
       r.extra_headers = {"Location: ftp://127.0.0.1" + a.path};
       return r;
     },
     [](const Adapter& a, const std::string& url) { return "unreachable: " + url + a.path + ": Unknown Scheme: "; },
     true},
    {"HeaderLineWithoutColon",
     [](const Adapter&) { return with_mode(Mode::Raw, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nno colon\r\n\r\n{}"); },
     [](const Adapter& a, const std::string& url) {
       return "unreachable: " + url + a.path + ": Bad Header: Header without colon";
     }},
    {"OversizedHeaders",
     [](const Adapter&) {
       return with_mode(Mode::Raw,
                        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}");
     },
     [](const Adapter& a, const std::string& url) { return "unreachable: " + url + a.path + ": Bad Header: "; },
     true},
    // Lengths a peer announces but never sends: memory follows the bytes.
    {"AnnouncedLengthOf10To11",
     [](const Adapter&) {
       FakeResponse r{200, "{"};
       r.announced_length = 100000000000LL;
       return r;
     },
     [](const Adapter& a, const std::string& url) {
       return "protocol error: bad JSON from " + a.json_name + ": " + url + a.path + ": Network Error: ";
     },
     true},
    {"AnnouncedLengthOf2To63",
     [](const Adapter&) {
       FakeResponse r{200, "{"};
       r.announced_length = 9223372036854775807LL;
       return r;
     },
     [](const Adapter& a, const std::string& url) {
       return "protocol error: bad JSON from " + a.json_name + ": " + url + a.path + ": Network Error: ";
     },
     true},
    // The cap ends it, or, on a machine too busy (or a build too slow) to
    // take 256 MiB within the deadline, the deadline does: either way in a
    // warning, within bounded memory and time.
    {"EndlessBody", [](const Adapter&) { return with_mode(Mode::Endless, "["); },
     [](const Adapter& a, const std::string& url) {
       return "protocol error: answer from " + a.json_name + " too large: " + url + a.path + ": over 256 MiB";
     },
     false,
     [](const Adapter& a, const std::string& url) { return url + a.path + ": Operation timed out"; }},
    {"UnexpectedShape", [](const Adapter&) { return FakeResponse{200, R"({"result": "surprise"})"}; },
     [](const Adapter& a, const std::string&) {
       // Joplin reads no hits from an answer without "items"; SurrealDB needs an array.
       return a.name == "joplin" ? "" : "protocol error: SurrealDB /sql response is not an array";
     }},
};

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FaultMatrix, EndsInAWarningAndKeepsTheOtherBackend) {
  const Case& c = kCases[std::get<0>(GetParam())];
  const Adapter& bad = std::get<1>(GetParam()) ? kJoplin : kSurreal;
  const Adapter& good = std::get<1>(GetParam()) ? kSurreal : kJoplin;
  FakeServer bad_server([&](const FakeRequest&) { return c.bad(bad); });
  FakeServer good_server([&](const FakeRequest&) { return FakeResponse{200, good.good_body}; });
  TempDir home;
  auto env = base_env(home.path().string());
  env["JOPLIN_TOKEN"] = "matrix-token-5f1e";
  env["SURREAL_USER"] = "root";
  env["SURREAL_PASS"] = "matrix-pass-9c2d";
  env[bad.url_var] = bad_server.url();
  env[good.url_var] = good_server.url();

  auto start = std::chrono::steady_clock::now();
  ProcessResult r = run_process(tool_path(), {"good", "q"}, env);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << c.name << " (" << bad.name << "): " << took.count() << " ms\n";

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[" + good.name + "]\t" + (good.name == "joplin" ? "j1" : "s1") + "\tGood\tgood q\n");
  std::string expected = c.warning ? c.warning(bad, bad_server.url()) : "";
  if (expected.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    std::string line_start = "warn[" + bad.name + "]: ";
    ASSERT_TRUE(r.err.starts_with(line_start)) << r.err;
    std::string text = r.err.substr(line_start.size());
    ASSERT_TRUE(text.ends_with("\n"));
    text.pop_back();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    if (c.or_holding && text.find(c.or_holding(bad, bad_server.url())) != std::string::npos) {
      std::cout << c.name << " (" << bad.name << ") ended at the deadline: " << text << "\n";
    } else if (c.prefix) {
      EXPECT_TRUE(text.starts_with(expected)) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
  for (std::string_view secret : {"matrix-token-5f1e", "matrix-pass-9c2d"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCases))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return kCases[std::get<0>(info.param)].name +
                                  (std::get<1>(info.param) ? "_Joplin" : "_Surreal");
                         });

TEST(Faults, RefusedConnection) {
  TempDir home;
  auto env = base_env(home.path().string());
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  env["JOPLIN_URL"] = url;
  env["JOPLIN_TOKEN"] = "t";
  env["SURREAL_URL"] = url;
  ProcessResult r = run_process(tool_path(), {"q"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.err.starts_with("no results for \"q\"\nwarn[joplin]: unreachable: " + url + "/search: Connection Failed: "))
      << r.err;
  EXPECT_NE(r.err.find("\nwarn[surreal]: unreachable: " + url + "/sql: Connection Failed: "), std::string::npos);
}

TEST(Faults, SurrealCredentialsDoNotFollowARedirectToAnotherHost) {
  FakeServer other([](const FakeRequest&) {
    return FakeResponse{200, R"([{"status":"OK","result":[{"id":"x","title":"moved","body":"q"}]}])"};
  }, "127.0.0.2");
  FakeServer first([&](const FakeRequest&) {
    FakeResponse r{307, ""};
    r.extra_headers = {"Location: " + other.url() + "/sql"};
    return r;
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["SURREAL_URL"] = first.url();
  env["SURREAL_USER"] = "root";
  env["SURREAL_PASS"] = "redirect-secret";
  ProcessResult r = run_process(tool_path(), {"q", "--surreal"}, env);
  EXPECT_EQ(r.out, "[surreal]\tx\tmoved\tq\n");
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].headers.count("authorization"), 1u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST(Faults, SecretsEchoedByAServerNeverReachTheOutput) {
  // Each server puts the credential it was sent into its error text.
  FakeServer joplin([](const FakeRequest& r) {
    return FakeResponse{403, "{\"error\":\"bad token in " + r.target + "\"}"};
  });
  FakeServer surreal([](const FakeRequest& r) {
    return FakeResponse{200, "[{\"status\":\"ERR\",\"result\":\"login root:echo-pass-77 (" +
                                 r.headers.at("authorization") + ") refused\"}]"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["JOPLIN_URL"] = joplin.url();
  env["JOPLIN_TOKEN"] = "echo token/77";
  env["SURREAL_URL"] = surreal.url();
  env["SURREAL_USER"] = "root";
  env["SURREAL_PASS"] = "echo-pass-77";
  ProcessResult r = run_process(tool_path(), {"q"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "no results for \"q\"\n"
            "warn[joplin]: protocol error: HTTP 403: {\"error\":\"bad token in "
            "/search?query=q&fields=id,title,body&limit=8&token=***\"}\n"
            "warn[surreal]: protocol error: SurrealDB statement failed: \"login root:*** (Basic ***) "
            "refused\"\n");
  EXPECT_EQ(r.err.find("echo-pass-77"), std::string::npos);
  EXPECT_EQ(r.err.find("echo%20token%2F77"), std::string::npos);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// What made an ingest abort: a look-up answer that announces more than it
// sends, or never ends. Each ends in a warning for Joplin while SurrealDB
// stores the document.
// A search for "q" as a tab-separated report and as JSON.
std::vector<ProcessResult> search_in_both_forms(const std::map<std::string, std::string>& env) {
  return {run_process(tool_path(), {"q"}, env), run_process(tool_path(), {"q", "--json"}, env)};
}

TEST(Faults, EverySpellingOfEverySecretIsMasked) {
  // Services that put what they were sent into their error texts: the
  // Basic credentials libcurl built from the URL's user part, the decoded
  // URL passwords, and a password JSON-escaped (with non-ASCII as \u escapes
  // too).
  FakeServer joplin([](const FakeRequest& r) {
    return FakeResponse{403, "{\"error\":\"" + r.headers.at("authorization") + " for joe:J@pw-9 refused\"}"};
  });
  FakeServer surreal([](const FakeRequest&) {
    // The statement's failure is shown as the JSON text it came in.
    return FakeResponse{200, R"([{"status":"ERR","result":"login root:q\"uo\\te-7 or \u00e9t\u00e9-8 or S@pw-8 refused"}])"};
  });
  TempDir home;
  auto env = base_env(home.path().string());
  env["JOPLIN_URL"] = "http://joe:J%40pw-9@" + joplin.url().substr(7);
  env["JOPLIN_TOKEN"] = "t";
  env["SURREAL_URL"] = "http://root:S%40pw-8@" + surreal.url().substr(7);
  env["SURREAL_USER"] = "root";
  for (const auto& [name, pass] : {std::pair<std::string, std::string>{"quotes", "q\"uo\\te-7"},
                                   {"non-ASCII", "\xC3\xA9t\xC3\xA9-8"}}) {
    SCOPED_TRACE(name);
    env["SURREAL_PASS"] = pass;
    for (const ProcessResult& r : search_in_both_forms(env)) {
      EXPECT_EQ(r.exit_code, 0);
      std::string all = r.out + r.err;
      EXPECT_NE(all.find("refused"), std::string::npos) << all;  // both services were heard
      // What is left of each secret in any spelling: its tail.
      for (const std::string& left : {std::string("pw-9"), std::string("pw-8"), std::string("am9lOkpAcHctOQ"),
                                      std::string(name == "quotes" ? "te-7" : "t\xC3\xA9-8")}) {
        EXPECT_EQ(all.find(left), std::string::npos) << left << " in " << all;
      }
    }
  }
}

TEST(Faults, IngestOutlivesAnswersThatLieAboutTheirSize) {
  struct Case {
    std::string name;
    std::function<FakeResponse()> lookup;
    std::string warning;  // its start
    // Another sound start: an endless body on a slow machine (a sanitizer
    // build under load) may meet the 20 s deadline before the size cap.
    std::string or_warning = {};
  };
  auto announcing = [](long long length) {
    return [length] {
      FakeResponse r{200, "{"};
      r.announced_length = length;
      return r;
    };
  };
  const Case cases[] = {
      {"10^11", announcing(100000000000LL), "protocol error: bad JSON from Joplin: "},
      {"2^63-1", announcing(9223372036854775807LL), "protocol error: bad JSON from Joplin: "},
      {"endless", [] { return with_mode(Mode::Endless, "{"); }, "protocol error: answer from Joplin too large: ",
       "protocol error: bad JSON from Joplin: "},
  };
  for (const Case& c : cases) {
    FakeServer joplin([&](const FakeRequest&) { return c.lookup(); });
    FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
    TempDir home;
    auto doc = home.write("a.md", "alpha");
    auto env = base_env(home.path().string());
    env["JOPLIN_URL"] = joplin.url();
    env["JOPLIN_TOKEN"] = "t";
    env["SURREAL_URL"] = surreal.url();
    ProcessResult r = run_process(tool_path(), {"ingest", doc.string()}, env);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_TRUE(r.out.starts_with("[surreal]\tcreated\t")) << c.name << ": " << r.out;
    EXPECT_TRUE(r.out.ends_with("\t" + doc.string() + "\n")) << c.name << ": " << r.out;
    const std::string start = "warn[joplin]: " + c.warning + joplin.url() + "/notes/";
    if (!c.or_warning.empty() && r.err.starts_with("warn[joplin]: " + c.or_warning + joplin.url() + "/notes/") &&
        r.err.find("Operation timed out") != std::string::npos) {
      std::cout << c.name << ": the deadline came before the size cap\n";
    } else {
      EXPECT_TRUE(r.err.starts_with(start)) << c.name << ": " << r.err;
    }
    EXPECT_EQ(joplin.requests().size(), 1u) << c.name;  // the look-up failed: nothing written
  }
}

TEST(Faults, DocumentsThatCannotBeHeldStopTheIngestBeforeAnyRequest) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  TempDir home;
  auto sparse = home.path() / "sparse.md";
  {
    std::ofstream(sparse.string()).flush();
    std::filesystem::resize_file(sparse, std::uintmax_t{100} * 1000 * 1000 * 1000);
  }
  auto env = base_env(home.path().string());
  env["JOPLIN_URL"] = server.url();
  env["JOPLIN_TOKEN"] = "t";
  env["SURREAL_URL"] = server.url();
  for (const std::string& path : {sparse.string(), std::string("/dev/zero")}) {
    ProcessResult r = run_process(tool_path(), {"ingest", home.write("ok.md", "x").string(), path}, env);
    EXPECT_EQ(r.exit_code, 1) << path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot read document " + path + ": File too large (over 64 MiB)\n");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Faults, ThePasswordOfAUrlUserPartIsMaskedInEveryReport) {
  TempDir home;
  auto env = base_env(home.path().string());
  std::string port = std::to_string(closed_port());
  std::string url = "http://root:url-pass-31@127.0.0.1:" + port;
  std::string masked = "http://root:***@127.0.0.1:" + port;
  env["SURREAL_URL"] = url;
  env["JOPLIN_URL"] = url;
  env["JOPLIN_TOKEN"] = "t";
  for (const ProcessResult& r : search_in_both_forms(env)) {
    EXPECT_EQ(r.exit_code, 0);
    std::string all = r.out + r.err;
    EXPECT_EQ(all.find("url-pass-31"), std::string::npos) << all;
    EXPECT_NE(all.find(masked + "/sql: Connection Failed: "), std::string::npos) << all;
    EXPECT_NE(all.find(masked + "/search: Connection Failed: "), std::string::npos) << all;
  }
}

TEST(Faults, SettingsWithLineBreaksNeverReachAPeer) {
  FakeServer joplin([](const FakeRequest&) { return FakeResponse{200, R"({"items":[]})"}; });
  FakeServer surreal([](const FakeRequest&) { return FakeResponse{200, R"([{"status":"OK","result":[]}])"}; });
  TempDir home;
  auto env = base_env(home.path().string());
  env["JOPLIN_URL"] = joplin.url() + "\r\nX-Injected: 1";
  env["JOPLIN_TOKEN"] = "t";
  env["SURREAL_URL"] = surreal.url();
  env["SURREAL_NS"] = "rag\r\nX-Injected: 1";
  ProcessResult r = run_process(tool_path(), {"q"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "no results for \"q\"\n"
            "warn[joplin]: not configured: JOPLIN_URL (or JOPLIN_PORT) must not contain control characters such as "
            "line breaks\n"
            "warn[surreal]: not configured: SURREAL_NS must not contain control characters such as line breaks\n");
  EXPECT_TRUE(joplin.requests().empty());
  EXPECT_TRUE(surreal.requests().empty());
}

}  // namespace
}  // namespace tavro
