// The Joplin adapter against the real Joplin Data API: notes written under
// the document id, the created / updated / unchanged decision, search (the
// words mode's ranking too), and a rejected token.
#include <gtest/gtest.h>

#include <algorithm>

#include "backends/joplin.h"
#include "commands/ingest.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class JoplinAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = joplin_peer();
    // Words no other test uses, so the shared search index cannot mix tests.
    word_ = "zq" + derive_doc_id(unique_name("joplin")).substr(0, 10);
  }
  JoplinBackend backend(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> vars = {{"JOPLIN_URL", peer_.url}, {"JOPLIN_TOKEN", peer_.token}};
    for (auto& [k, v] : extra) vars[k] = v;
    return JoplinBackend(RagConfig::from_env(fake_env(vars)), HttpAgent());
  }
  Document doc(const std::string& body) {
    std::string path = "/notes/" + word_ + ".md";
    return {derive_doc_id(path), word_ + ".md", body, path};
  }
  std::vector<RawHit> found(const std::string& query) {
    auto hits = backend().search(query, 8);
    EXPECT_TRUE(hits.has_value()) << hits.error().display();
    return hits ? *hits : std::vector<RawHit>{};
  }
  JoplinPeer peer_;
  std::string word_;
};

TEST_F(JoplinAdapter, IngestThenSearch) {
  JoplinBackend b = backend({{"JOPLIN_NOTEBOOK_ID", peer_.notebook}});
  Document d = doc("Meeting notes " + word_ + " first draft");
  EXPECT_EQ(b.ingest(d), IngestOutcome::Created);
  EXPECT_EQ(b.ingest(d), IngestOutcome::Unchanged);
  ASSERT_TRUE(eventually([&] { return !found(word_).empty(); }));
  EXPECT_EQ(found(word_), (std::vector<RawHit>{{d.doc_id, d.title, d.body}}));

  d.body = "Meeting notes " + word_ + " second draft";
  EXPECT_EQ(b.ingest(d), IngestOutcome::Updated);
  EXPECT_TRUE(eventually([&] {
    auto hits = found(word_ + " second");
    return hits.size() == 1 && hits[0].snippet == d.body;
  }));
}

TEST_F(JoplinAdapter, WordsFindNotesHoldingAnyWordBestFirst) {
  std::string pad(200, 'x');
  Document d = doc("We flew to \u0130stanbul. " + pad + " Then " + word_ + " notes: \u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2 rolled.");
  // One of the words in a title: Joplin's own order puts this note first.
  std::string path = "/notes/" + word_ + "-title.md";
  Document titled{derive_doc_id(path), word_ + " alone", "nothing more here", path};
  EXPECT_EQ(backend().ingest(d), IngestOutcome::Created);
  EXPECT_EQ(backend().ingest(titled), IngestOutcome::Created);
  ASSERT_TRUE(eventually([&] { return found(word_).size() == 2; }));
  RagConfig cfg = RagConfig::from_env(fake_env({{"JOPLIN_URL", peer_.url}, {"JOPLIN_TOKEN", peer_.token}}));
  cfg.match = MatchMode::Words;
  JoplinBackend words(cfg, HttpAgent());
  // The note holding every word comes first, in any case Joplin folds,
  // punctuation and common words aside; the excerpt shows where the words are.
  for (std::string query : {"How were the " + word_ + " notes?", "\u0130STANBUL, " + word_,
                            "\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3 -" + word_}) {
    auto hits = words.search(query, 8);
    ASSERT_TRUE(hits.has_value()) << hits.error().display();
    ASSERT_GE(hits->size(), 2u) << query;
    EXPECT_EQ((*hits)[0].id, d.doc_id) << query;
  }
  auto hits = words.search(word_ + " notes", 8);
  ASSERT_TRUE(hits.has_value() && !hits->empty());
  EXPECT_TRUE((*hits)[0].snippet.starts_with("\u2026" + std::string(34, 'x') + " Then " + word_)) << (*hits)[0].snippet;
  // A word no note holds leaves the notes holding the other.
  auto one = words.search(word_ + " zx" + word_.substr(2), 8);
  ASSERT_TRUE(one.has_value()) << one.error().display();
  std::vector<std::string> ids;
  for (const RawHit& h : *one) ids.push_back(h.id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> both = {d.doc_id, titled.doc_id};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(ids, both);
}

// A removed note goes to Joplin's trash; ingesting its file again brings
// it back, rather than calling the note in the trash unchanged.
TEST_F(JoplinAdapter, RemovedNotesGoToTheTrashAndComeBackWhenIngestedAgain) {
  JoplinBackend b = backend();
  Document d = doc("trash " + word_);
  ASSERT_EQ(b.ingest(d), IngestOutcome::Created);
  auto stored = b.stored_under({"/notes"});
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_NE(std::find(stored->begin(), stored->end(), StoredSource{d.doc_id, d.path}), stored->end());
  EXPECT_EQ(b.remove({d.doc_id, d.path}), true);
  EXPECT_EQ(b.remove({"0123456789abcdef0123456789abcdef", "/notes/none.md"}), false);
  HttpAgent agent;
  HttpRequest deleted_time;
  deleted_time.url = peer_.url + "/notes/" + d.doc_id + "?fields=deleted_time&token=" + peer_.token;
  auto note = agent.send(deleted_time);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->body.find("\"deleted_time\":0"), std::string::npos) << note->body;
  // Listed no more, so a second prune finds nothing to remove.
  stored = b.stored_under({"/notes"});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::find(stored->begin(), stored->end(), StoredSource{d.doc_id, d.path}), stored->end());

  EXPECT_EQ(b.compare(d), IngestOutcome::Updated);
  EXPECT_EQ(b.ingest(d), IngestOutcome::Updated);
  EXPECT_EQ(b.ingest(d), IngestOutcome::Unchanged);
  note = agent.send(deleted_time);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->body.find("\"deleted_time\":0"), std::string::npos) << note->body;
}

// Many documents announced at once are compared against one listing of the
// notes, with the outcomes one look-up each would give.
TEST_F(JoplinAdapter, AnnouncedDocumentsAreComparedAgainstTheListing) {
  std::vector<Document> docs;
  std::vector<std::string> ids;
  const std::size_t n = JoplinBackend::kListFrom;
  for (std::size_t i = 0; i < n; ++i) {
    std::string path = "/list/" + word_ + "/" + std::to_string(i) + ".md";
    docs.push_back({derive_doc_id(path), std::to_string(i) + ".md", "listed " + std::to_string(i), path});
    ids.push_back(docs.back().doc_id);
  }
  JoplinBackend b = backend({{"JOPLIN_NOTEBOOK_ID", peer_.notebook}});
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 7) {
      ASSERT_EQ(b.ingest(docs[i]), IngestOutcome::Created) << i;
    }
  }
  ASSERT_EQ(b.remove({docs[9].doc_id, docs[9].path}), true);  // in the trash: not listed
  docs[3].body = "changed";
  ids.push_back(ids[5]);  // the same file given twice
  JoplinBackend again = backend({{"JOPLIN_NOTEBOOK_ID", peer_.notebook}});
  again.expect(ids);
  for (std::size_t i = 0; i < n; ++i) {
    IngestOutcome want = i == 7 ? IngestOutcome::Created : (i == 3 || i == 9) ? IngestOutcome::Updated : IngestOutcome::Unchanged;
    EXPECT_EQ(again.ingest(docs[i]), want) << i;
  }
  Document revised = docs[5];
  revised.body = "revised";
  EXPECT_EQ(again.ingest(revised), IngestOutcome::Updated);
}

TEST_F(JoplinAdapter, HostileTextIsStoredLiterally) {
  JoplinBackend b = backend();
  Document d = doc(word_ + " \"quoted\" \\ back\\slash\nnew line\t<b>&amp;</b> ' OR 1=1; -- \u00e9\U0001F600");
  EXPECT_EQ(b.ingest(d), IngestOutcome::Created);
  // The body reads back byte for byte: nothing was escaped twice or lost.
  EXPECT_EQ(b.ingest(d), IngestOutcome::Unchanged);
}

TEST_F(JoplinAdapter, RejectedTokenWritesNothing) {
  JoplinBackend wrong = backend({{"JOPLIN_TOKEN", "not-the-token"}});
  auto searched = wrong.search(word_, 8);
  ASSERT_FALSE(searched.has_value());
  EXPECT_TRUE(searched.error().display().starts_with(
      R"(protocol error: HTTP 403: {"error":"Invalid \"token\" parameter)"))
      << searched.error().display();
  Document d = doc(word_ + " never stored");
  auto ingested = wrong.ingest(d);
  ASSERT_FALSE(ingested.has_value());
  EXPECT_TRUE(ingested.error().display().starts_with("protocol error: HTTP 403: ")) << ingested.error().display();
  // With the right token the note is still new.
  EXPECT_EQ(backend().ingest(d), IngestOutcome::Created);
}

}  // namespace
}  // namespace tavro
