// A folder kept in step with both real stores from the command line: walked,
// re-ingested unchanged, pruned after a file is deleted, with what others
// wrote under the same folder left alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "backends/http.h"
#include "commands/ingest.h"
#include "support/peers_fixture.h"
#include "support/process.h"
#include "support/surreal_peer.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class FolderPeers : public PeersTest {
 protected:
  ProcessResult tool(const std::vector<std::string>& args) { return run_process(tool_path(), args, env()); }
  static std::string line(const std::string& outcome, const std::string& path) {
    return "[joplin]\t" + outcome + "\t" + derive_doc_id(path) + "\t" + path + "\n[surreal]\t" + outcome + "\t" +
           derive_doc_id(path) + "\t" + path + "\n";
  }
  // The note's "deleted_time", or "gone" when Joplin has no such note.
  std::string joplin_deleted_time(const std::string& id) {
    HttpAgent agent;
    HttpRequest request;
    request.url = joplin_.url + "/notes/" + id + "?fields=deleted_time&token=" + joplin_.token;
    auto got = agent.send(request);
    if (!got) return "gone";
    auto at = got->body.find("\"deleted_time\":");
    return at == std::string::npos ? got->body : got->body.substr(at + 15, got->body.find_first_of(",}", at) - at - 15);
  }
};

TEST_F(FolderPeers, WalkReingestAndPruneLeaveOthersRecordsAlone) {
  const std::string root = *canonical_path(docs_.path().string()), notes = root + "/notes";
  const std::string a = docs_.write("notes/a.md", word_ + " alpha").string();
  const std::string b = docs_.write("notes/sub/b.md", word_ + " beta").string();
  docs_.write("notes/.obsidian/app.json", "{}");
  docs_.write("notes/c.bin", std::string("\0\1", 2));
  docs_.write("secret.md", "outside");
  std::filesystem::create_symlink(root + "/secret.md", notes + "/out.md");

  auto first = tool({"ingest", "-r", notes});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, line("created", a) + line("created", b));
  EXPECT_EQ(first.err, "skip: " + notes + "/out.md: a link that leads outside the folder\nskip: " + notes +
                           "/c.bin: not text: a NUL byte in its first 8 KiB\n");
  EXPECT_EQ(tool({"ingest", "-r", notes}).out, line("unchanged", a) + line("unchanged", b));

  // Under the same folder, what others wrote: a note Joplin gave its own id,
  // a record written by someone else, and a record under the id of its
  // source that this tool did not write.
  const std::string theirs = notes + "/theirs.md";
  HttpAgent agent;
  std::string note = R"({"title":"theirs","body":"x","source_url":")" + theirs + R"("})";
  HttpRequest post;
  post.method = "POST";
  post.url = joplin_.url + "/notes?token=" + joplin_.token;
  post.body = note;
  post.content_type = "application/json";
  auto posted = agent.send(post);
  ASSERT_TRUE(posted.has_value());
  std::string foreign_note = posted->body.substr(posted->body.find("\"id\":\"") + 6, 32);
  surreal_exec(surreal_peer_url(), ns_,
               "CREATE doc_node:foreign CONTENT {source: '" + theirs + "', ingested_by: 'someone'};"
               "CREATE doc_node:`" + derive_doc_id(theirs) + "` CONTENT {source: '" + theirs + "'};");

  std::filesystem::remove(a);
  auto dry = tool({"ingest", "-r", "--prune", "--dry-run", notes});
  EXPECT_EQ(dry.out, line("unchanged", b) + line("would remove", a));
  EXPECT_EQ(joplin_deleted_time(derive_doc_id(a)), "0");

  auto pruned = tool({"ingest", "-r", "--prune", notes, "--json"});
  EXPECT_NE(pruned.out.find(R"("outcome": "removed")"), std::string::npos) << pruned.out;
  EXPECT_EQ(tool({"ingest", "-r", "--prune", notes}).out, line("unchanged", b));
  // Joplin's delete puts the note in its trash.
  EXPECT_NE(joplin_deleted_time(derive_doc_id(a)), "0");
  EXPECT_NE(joplin_deleted_time(derive_doc_id(a)), "gone");
  EXPECT_EQ(joplin_deleted_time(foreign_note), "0");
  EXPECT_EQ(surreal_result(surreal_peer_url(), ns_, "SELECT meta::id(id) AS id FROM doc_node ORDER BY id;"),
            "[{\"id\":\"" + std::min(derive_doc_id(b), derive_doc_id(theirs)) + "\"},{\"id\":\"" +
                std::max(derive_doc_id(b), derive_doc_id(theirs)) + "\"},{\"id\":\"foreign\"}]");

  // The file back: its note comes out of the trash.
  docs_.write("notes/a.md", word_ + " alpha");
  EXPECT_EQ(tool({"ingest", "-r", notes}).out, line("updated", a).substr(0, line("updated", a).find('\n') + 1) +
                                                   "[surreal]\tcreated\t" + derive_doc_id(a) + "\t" + a + "\n" +
                                                   line("unchanged", b));
  EXPECT_EQ(joplin_deleted_time(derive_doc_id(a)), "0");
}

}  // namespace
}  // namespace tavro
