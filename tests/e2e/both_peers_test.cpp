// The default pair from the command line against the real Joplin Data API and
// the real SurrealDB engine: ingest reports and merged searches.
#include <gtest/gtest.h>

#include "commands/ingest.h"
#include "support/peers_fixture.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class BothPeers : public PeersTest {
 protected:
  ProcessResult tool(const std::vector<std::string>& args, std::map<std::string, std::string> e) {
    return run_process(tool_path(), args, e);
  }
  std::string line(const std::string& backend, const std::string& outcome, const std::string& path) {
    return "[" + backend + "]\t" + outcome + "\t" + derive_doc_id(path) + "\t" + path + "\n";
  }
};

TEST_F(BothPeers, IngestTwiceChangeOneAndSearchTheDefaultPair) {
  std::string a = docs_.write("a.md", "Project " + word_ + " kickoff notes").string();
  std::string b = docs_.write("b.md", "Unrelated " + word_ + "x groceries").string();
  auto first = tool({"ingest", a, b}, env());
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, line("joplin", "created", a) + line("surreal", "created", a) + line("joplin", "created", b) +
                           line("surreal", "created", b));

  auto again = tool({"ingest", a, b}, env());
  EXPECT_EQ(again.out, line("joplin", "unchanged", a) + line("surreal", "unchanged", a) +
                           line("joplin", "unchanged", b) + line("surreal", "unchanged", b));

  docs_.write("a.md", "Project " + word_ + " kickoff notes, revised");
  auto changed = tool({"ingest", a, b, "--json"}, env());
  EXPECT_NE(changed.out.find("\"outcome\": \"updated\""), std::string::npos) << changed.out;

  // Both backends find the same document; rank 0 of each, joplin first.
  std::string id = derive_doc_id(a);
  std::string expected = "[joplin]\t" + id + "\ta.md\tProject " + word_ + " kickoff notes, revised\n[surreal]\t" + id +
                         "\ta.md\tProject " + word_ + " kickoff notes, revised\n";
  ProcessResult search;
  EXPECT_TRUE(eventually([&] {
    search = tool({word_ + " kickoff"}, env());
    return search.out == expected;
  })) << search.out << search.err;
  EXPECT_EQ(search.err, "");
}

TEST_F(BothPeers, LimitsBeyondWhatTheServicesAcceptStillFindHits) {
  std::string a = docs_.write("f.md", word_ + " limits").string();
  ASSERT_EQ(tool({"ingest", a}, env()).out, line("joplin", "created", a) + line("surreal", "created", a));
  std::string id = derive_doc_id(a);
  std::string expected = "[joplin]\t" + id + "\tf.md\t" + word_ + " limits\n[surreal]\t" + id + "\tf.md\t" + word_ +
                         " limits\n";
  // Joplin serves at most 100 notes a page; SurrealDB takes a LIMIT below 2^32.
  for (std::string n : {"100", "101", "1000", "4294967295", "4294967296", "18446744073709551615"}) {
    ProcessResult r;
    EXPECT_TRUE(eventually([&] {
      r = tool({word_, "-n", n}, env());
      return r.out == expected;
    })) << n << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << n;
  }
  // The report keeps the limit asked for.
  auto json = tool({word_, "-n", "18446744073709551615", "--json"}, env());
  EXPECT_NE(json.out.find("\"limit\": 18446744073709551615,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"warnings\": []"), std::string::npos) << json.out;
}

TEST_F(BothPeers, BaseUrlsEndingInASlash) {
  auto e = env();
  e["JOPLIN_URL"] += "/";
  e["SURREAL_URL"] += "/";
  std::string a = docs_.write("g.md", word_ + " slash").string();
  auto r = tool({"ingest", a}, e);
  EXPECT_EQ(r.out, line("joplin", "created", a) + line("surreal", "created", a));
  EXPECT_EQ(r.err, "");
  // Updating goes through the note's own path too.
  docs_.write("g.md", word_ + " slash, revised");
  r = tool({"ingest", a}, e);
  EXPECT_EQ(r.out, line("joplin", "updated", a) + line("surreal", "updated", a));
  EXPECT_EQ(r.err, "");
  std::string id = derive_doc_id(a);
  std::string expected = "[joplin]\t" + id + "\tg.md\t" + word_ + " slash, revised\n[surreal]\t" + id + "\tg.md\t" +
                         word_ + " slash, revised\n";
  ProcessResult found;
  EXPECT_TRUE(eventually([&] {
    found = tool({word_ + " slash"}, e);
    return found.out == expected;
  })) << found.out << found.err;
}

TEST_F(BothPeers, NamesDifferingOnlyInInvalidBytesAreTwoDocuments) {
  std::string a = docs_.write("h\xff.md", word_ + " bytes one").string();
  std::string b = docs_.write("h\xfe.md", word_ + " bytes two").string();
  const std::string shown = docs_.path().string() + "/h\ufffd.md";
  std::string ida = derive_doc_id(a), idb = derive_doc_id(b);
  ASSERT_NE(ida, idb);
  auto first = tool({"ingest", a, b}, env());
  EXPECT_EQ(first.out, "[joplin]\tcreated\t" + ida + "\t" + shown + "\n[surreal]\tcreated\t" + ida + "\t" + shown +
                           "\n[joplin]\tcreated\t" + idb + "\t" + shown + "\n[surreal]\tcreated\t" + idb + "\t" +
                           shown + "\n");
  EXPECT_EQ(first.err, "");
  // Each backend holds both: a search finds one note and one record per file.
  auto hit = [&](const std::string& backend, const std::string& id, const std::string& body) {
    return "[" + backend + "]\t" + id + "\th\ufffd.md\t" + word_ + " " + body + "\n";
  };
  ProcessResult found;
  EXPECT_TRUE(eventually([&] {
    found = tool({word_ + " bytes"}, env());
    return std::count(found.out.begin(), found.out.end(), '\n') == 4;
  })) << found.out << found.err;
  for (std::string backend : {"joplin", "surreal"}) {
    EXPECT_NE(found.out.find(hit(backend, ida, "bytes one")), std::string::npos) << found.out;
    EXPECT_NE(found.out.find(hit(backend, idb, "bytes two")), std::string::npos) << found.out;
  }
}

TEST_F(BothPeers, TokenFromTheSettingsFileUnderHome) {
  home_.write(".config/joplin-desktop/settings.json",
              "{\"api.port\": 41184, \"api.token\": \"" + joplin_.token + "\"}");
  auto e = env();
  e.erase("JOPLIN_TOKEN");
  std::string a = docs_.write("c.md", word_ + " from the settings file").string();
  auto r = tool({"ingest", a, "--joplin"}, e);
  EXPECT_EQ(r.out, line("joplin", "created", a));
  EXPECT_EQ(r.err, "");
}

TEST_F(BothPeers, WrongTokenWarnsOnceAndWritesNothing) {
  auto e = env();
  e["JOPLIN_TOKEN"] = "wrong-token-value";
  std::string a = docs_.write("d.md", word_ + " one").string();
  std::string b = docs_.write("e.md", word_ + " two").string();
  auto r = tool({"ingest", a, b}, e);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, line("surreal", "created", a) + line("surreal", "created", b));
  EXPECT_TRUE(r.err.starts_with(R"(warn[joplin]: protocol error: HTTP 403: {"error":"Invalid \"token\" parameter)"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);  // one warning for both documents
  EXPECT_EQ(r.err.find("wrong-token-value"), std::string::npos);

  // With the right token, Joplin has neither note.
  auto right = tool({"ingest", a, b, "--joplin"}, env());
  EXPECT_EQ(right.out, line("joplin", "created", a) + line("joplin", "created", b));
}

}  // namespace
}  // namespace tavro
