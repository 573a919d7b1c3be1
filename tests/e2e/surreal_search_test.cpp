// Searches and ingests from the command line against the real SurrealDB
// engine: the exact reports a user sees.
#include <gtest/gtest.h>

#include "commands/ingest.h"
#include "support/process.h"
#include "support/surreal_peer.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

// Gives each test its own namespace name, which both the seeding through surreal_exec and the
// tool's environment use. The two must agree, or the tool would search a place the test never
// filled.
class SurrealCli : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = surreal_peer_url();
    ns_ = unique_name("e2e");
  }
  // Runs the tool to its end and captures exit code and both streams. Repeated calls in one test
  // share home_ and the namespace, so a later call sees what an earlier one stored.
  ProcessResult tool(const std::vector<std::string>& args) {
    auto env = base_env(home_.path().string());
    env["SURREAL_URL"] = url_;
    env["SURREAL_NS"] = ns_;
    env["SURREAL_DB"] = ns_;
    // Port 1 on loopback normally has no listener, so a Joplin running on the developer's machine
    // can't take part.
    env["JOPLIN_URL"] = "http://127.0.0.1:1";
    return run_process(tool_path(), args, env);
  }
  std::string url_, ns_;
  TempDir home_;
};

TEST_F(SurrealCli, JsonSearchReport) {
  surreal_exec(url_, ns_, R"(
    UPSERT doc_node:⟨00000000000000000000000000000001⟩ CONTENT
      {"title": "Meeting notes", "body": "Weekly MEETING   NOTES:\n- ship it", "source": "/n/a.md", "ingested_by": "tavro-rag"};
    UPSERT doc_node:⟨00000000000000000000000000000002⟩ CONTENT
      {"title": "Groceries", "body": "milk, eggs"};
    CREATE doc_node:42 SET body = "the meeting notes of the board";
  )");
  // The engine returns rows in key order: the numeric key first.
  auto r = tool({"meeting notes", "--surreal", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Row 42 has no title and reports an empty one. The other snippet shows each run of whitespace,
  // line break included, folded to one space. Scores go by position: 1.0, then 0.5.
  EXPECT_EQ(r.out, R"J({
  "query": "meeting notes",
  "limit": 8,
  "backends": [
    "surreal"
  ],
  "results": [
    {
      "backend": "surreal",
      "id": "42",
      "title": "",
      "snippet": "the meeting notes of the board",
      "score": 1.0
    },
    {
      "backend": "surreal",
      "id": "00000000000000000000000000000001",
      "title": "Meeting notes",
      "snippet": "Weekly MEETING NOTES: - ship it",
      "score": 0.5
    }
  ],
  "warnings": []
}
)J");
}

TEST_F(SurrealCli, TextSearchWithLimitAndNoResults) {
  surreal_exec(url_, ns_, R"(
    CREATE doc_node:1 SET title = "one", body = "Alpha";
    CREATE doc_node:2 SET title = "two", body = "alpha";
  )");
  // Both bodies match when case is ignored, so only the limit of 1 keeps row 2 out.
  auto r = tool({"ALPHA", "--surreal", "-n", "1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[surreal]\t1\tone\tAlpha\n");
  EXPECT_EQ(r.err, "");

  // Separate words form one query, joined by a space. Finding nothing still exits with 0, and the
  // notice goes to stderr so that piped output stays empty.
  auto none = tool({"nothing", "here", "--surreal"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "no results for \"nothing here\"\n");
}

TEST_F(SurrealCli, IngestThenSearch) {
  TempDir docs;
  std::string a = docs.write("a.md", "Budget review: meeting notes from Monday").string();
  std::string b = docs.write("notes/b.txt", "nothing relevant").string();
  auto first = tool({"ingest", a, b, "--surreal"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, "[surreal]\tcreated\t" + derive_doc_id(a) + "\t" + a + "\n[surreal]\tcreated\t" +
                           derive_doc_id(b) + "\t" + b + "\n");
  EXPECT_EQ(first.err, "");

  // Same path, new text: the derived id stays the same, so a is updated while the untouched b is
  // unchanged.
  docs.write("a.md", "Budget review: meeting notes from Tuesday");
  auto second = tool({"ingest", a, b, "--surreal"});
  EXPECT_EQ(second.out, "[surreal]\tupdated\t" + derive_doc_id(a) + "\t" + a + "\n[surreal]\tunchanged\t" +
                            derive_doc_id(b) + "\t" + b + "\n");

  // A single line with Tuesday's text shows that the second ingest replaced the record instead of
  // adding another.
  auto found = tool({"Meeting", "Notes", "--surreal"});
  EXPECT_EQ(found.out, "[surreal]\t" + derive_doc_id(a) + "\ta.md\tBudget review: meeting notes from Tuesday\n");
}

}  // namespace
}  // namespace tavro
