// Ingests that are killed half way, run twice at once, or fed hostile bytes,
// checked in both real peers: every document stored exactly once, with its
// current body, and nothing else touched.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include <simdjson.h>

#include "backends/answer.h"
#include "text/utf8.h"
#include "commands/ingest.h"
#include "support/peers_fixture.h"
#include "support/process.h"
#include "support/surreal_peer.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class Durability : public PeersTest {
 protected:
  static std::string file_name(int i) { return std::string("d").append(std::to_string(i)).append(".md"); }
  std::vector<std::string> write_docs(int count, const std::string& version) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(docs_.write(file_name(i), body(i, version)).string());
    }
    return paths;
  }
  std::string body(int i, const std::string& version) {
    return word_ + " document " + std::to_string(i) + " version " + version;
  }
  // Records of this test in SurrealDB: source path -> (count, body).
  std::map<std::string, std::pair<int, std::string>> surreal_records() {
    std::map<std::string, std::pair<int, std::string>> out;
    simdjson::dom::parser parser;
    simdjson::dom::element root = parser.parse(surreal_exec(surreal_peer_url(), ns_, "SELECT source, body FROM doc_node;")).value();
    // No table yet (3.x says so, where 2.x returns no rows): no records.
    simdjson::dom::array rows;
    if (root.at(0)["result"].get(rows) != simdjson::SUCCESS) return out;
    for (simdjson::dom::element row : rows) {
      auto& entry = out[std::string(row["source"].get_string().value())];
      ++entry.first;
      entry.second = std::string(row["body"].get_string().value());
    }
    return out;
  }
  // The Joplin note stored under a document's id, or nothing.
  std::optional<std::string> joplin_body(const std::string& path) {
    HttpAgent agent;
    HttpRequest r;
    r.url = joplin_.url + "/notes/" + derive_doc_id(path) + "?fields=id,body&token=" + joplin_.token;
    auto got = agent.send(r);
    if (!got) return std::nullopt;
    simdjson::dom::parser parser;
    return std::string(parser.parse(got->body).value()["body"].get_string().value());
  }
  void expect_stored_once(const std::vector<std::string>& paths, const std::string& version) {
    auto records = surreal_records();
    EXPECT_EQ(records.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(records[paths[i]], std::make_pair(1, body(static_cast<int>(i), version))) << paths[i];
      EXPECT_EQ(joplin_body(paths[i]), body(static_cast<int>(i), version)) << paths[i];
    }
  }
};

TEST_F(Durability, KilledIngestRunAgainStoresEachDocumentOnce) {
  std::vector<std::string> paths = write_docs(300, "one");
  std::vector<std::string> args{"ingest"};
  args.insert(args.end(), paths.begin(), paths.end());
  int pid = start_process(tool_path(), args, env());
  // Kill it once part of the documents reached SurrealDB.
  EXPECT_TRUE(eventually([&] { return surreal_records().size() >= 60; }, std::chrono::seconds(60)));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_process(pid), 128 + SIGKILL);
  std::size_t stored = surreal_records().size();
  EXPECT_LT(stored, paths.size()) << "the ingest finished before it could be interrupted";

  // Every second document changes before the rerun.
  for (int i = 0; i < 300; i += 2) docs_.write(file_name(i), body(i, "two"));
  auto rerun = run_process(tool_path(), args, env());
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.err, "");
  auto records = surreal_records();
  EXPECT_EQ(records.size(), paths.size());
  for (int i = 0; i < 300; ++i) {
    std::string expected = body(i, i % 2 == 0 ? "two" : "one");
    EXPECT_EQ(records[paths[i]], std::make_pair(1, expected)) << paths[i];
    EXPECT_EQ(joplin_body(paths[i]), expected) << paths[i];
  }
}

TEST_F(Durability, TwoIngestsAtOnceLeaveOneRecordPerDocument) {
  std::vector<std::string> paths = write_docs(60, "one");
  std::vector<std::string> args{"ingest"};
  args.insert(args.end(), paths.begin(), paths.end());
  int a = start_process(tool_path(), args, env());
  int b = start_process(tool_path(), args, env());
  EXPECT_EQ(wait_process(a), 0);
  EXPECT_EQ(wait_process(b), 0);
  // A run that lost a race (Joplin refuses a second note with the same id)
  // warns; a third run then finds everything in place.
  auto settle = run_process(tool_path(), args, env());
  EXPECT_EQ(settle.err, "");
  EXPECT_EQ(settle.out.find("created"), std::string::npos) << settle.out;
  expect_stored_once(paths, "one");
}

TEST_F(Durability, HostileBytesAreStoredLiterally) {
  // Quotes, backslashes, SurrealQL fragments, control characters, invalid
  // UTF-8 and a long text.
  std::string nasty = word_ + " \"; DELETE doc_node; -- ' OR true \\\\ \r\n\t\x01\xff\xfe end " +
                      std::string(200000, 'x');
  std::string path = docs_.write("nasty.md", nasty).string();
  std::string innocent = docs_.write("innocent.md", word_ + " innocent").string();
  EXPECT_EQ(run_process(tool_path(), {"ingest", innocent}, env()).exit_code, 0);
  auto r = run_process(tool_path(), {"ingest", path}, env());
  EXPECT_EQ(r.err, "");
  std::string stored = lossy_utf8(nasty);  // invalid bytes become U+FFFD
  EXPECT_EQ(surreal_records()[path], std::make_pair(1, stored));
  EXPECT_EQ(joplin_body(path), stored);
  // The other document is untouched, and a second run changes nothing.
  EXPECT_EQ(surreal_records()[innocent], std::make_pair(1, word_ + " innocent"));
  auto again = run_process(tool_path(), {"ingest", path}, env());
  EXPECT_EQ(again.out, "[joplin]\tunchanged\t" + derive_doc_id(path) + "\t" + path + "\n[surreal]\tunchanged\t" +
                           derive_doc_id(path) + "\t" + path + "\n");
  // Searching for the fragment matches it literally.
  auto found = run_process(tool_path(), {"DELETE doc_node; --", "--surreal"}, env());
  EXPECT_TRUE(found.out.starts_with("[surreal]\t" + derive_doc_id(path) + "\tnasty.md\t")) << found.out;
}

TEST_F(Durability, NulBytesAreStoredWhereTheStoreCanHoldThem) {
  // Joplin and SurrealDB 3.x store a document holding NUL whole; 2.x
  // strings cannot hold it, so there it is refused with a warning that says
  // why, before anything is written.
  std::string text = word_ + std::string(" a\0b", 4);
  std::string path = docs_.write("nul.md", text).string();
  auto r = run_process(tool_path(), {"ingest", path}, env());
  EXPECT_EQ(r.exit_code, 0);
  std::string joplin = "[joplin]\tcreated\t" + derive_doc_id(path) + "\t" + path + "\n";
  EXPECT_EQ(joplin_body(path), text);
  if (surreal_major() == "2") {
    EXPECT_EQ(r.out, joplin);
    EXPECT_EQ(r.err,
              "warn[surreal]: ingest unsupported: SurrealDB 2.x cannot store the NUL character (U+0000) that this "
              "document holds; SurrealDB 3.x can\n");
    EXPECT_TRUE(surreal_records().empty());
    return;
  }
  EXPECT_EQ(r.out, joplin + "[surreal]\tcreated\t" + derive_doc_id(path) + "\t" + path + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(surreal_records()[path], std::make_pair(1, text));
  auto again = run_process(tool_path(), {"ingest", path, "--surreal"}, env());
  EXPECT_EQ(again.out, "[surreal]\tunchanged\t" + derive_doc_id(path) + "\t" + path + "\n");
}

}  // namespace
}  // namespace tavro
