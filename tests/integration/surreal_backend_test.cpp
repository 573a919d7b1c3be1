// The SurrealDB adapter against the real engine: its SQL texts, answer
// handling and the created / updated / unchanged decision.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "backends/surreal.h"
#include "commands/ingest.h"
#include "support/process.h"
#include "support/surreal_peer.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

class SurrealAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = surreal_peer_url();
    ns_ = unique_name("it");
  }
  SurrealBackend backend(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> vars = {{"SURREAL_URL", url_}, {"SURREAL_NS", ns_}, {"SURREAL_DB", ns_}};
    for (auto& [k, v] : extra) vars[k] = v;
    return SurrealBackend(RagConfig::from_env(fake_env(vars)), HttpAgent());
  }
  std::string exec(const std::string& sql) { return surreal_exec(url_, ns_, sql); }
  static Document doc(std::string id, std::string body) {
    return {std::move(id), "t.md", std::move(body), "/docs/t.md"};
  }
  std::string url_, ns_;
};

TEST_F(SurrealAdapter, IngestDecidesByStoredBody) {
  SurrealBackend b = backend();
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(b.ingest(doc(id, "first")), IngestOutcome::Created);
  EXPECT_EQ(b.ingest(doc(id, "first")), IngestOutcome::Unchanged);
  EXPECT_EQ(b.ingest(doc(id, "second")), IngestOutcome::Updated);
  // The stored record holds exactly the four fields.
  EXPECT_EQ(surreal_result(url_, ns_, "SELECT * FROM doc_node;"),
            R"([{"body":"second","id":"doc_node:0123456789abcdef0123456789abcdef","ingested_by":"tavro-rag",)"
            R"("source":"/docs/t.md","title":"t.md"}])");

  // A record without a body is rewritten; an empty body over an empty body is left alone.
  exec("CREATE doc_node:ffffffffffffffffffffffffffffffff SET title = \"x\";");
  EXPECT_EQ(b.ingest(doc("ffffffffffffffffffffffffffffffff", "")), IngestOutcome::Updated);
  EXPECT_EQ(b.ingest(doc("ffffffffffffffffffffffffffffffff", "")), IngestOutcome::Unchanged);
}

// Many documents announced at once are compared a chunk of records per
// statement, with the same outcomes as one look-up each: a record changed
// or missing, a document offered twice, an id never announced.
TEST_F(SurrealAdapter, AnnouncedDocumentsAreComparedAChunkAtATime) {
  std::vector<Document> docs;
  std::vector<std::string> ids;
  for (int i = 0; i < 70; ++i) {
    docs.push_back({derive_doc_id("/docs/" + std::to_string(i)), "t.md", "body " + std::to_string(i), "/docs/t.md"});
    ids.push_back(docs.back().doc_id);
  }
  {
    SurrealBackend b = backend();
    b.expect(ids);  // nothing stored yet, not even the database on 3.x
    for (const Document& d : docs) ASSERT_EQ(b.ingest(d), IngestOutcome::Created);
  }
  exec("UPDATE doc_node:`" + ids[3] + "` SET body = 'changed elsewhere'; DELETE doc_node:`" + ids[66] + "`;" +
       "UPDATE doc_node:`" + ids[67] + "` SET body = 7;");
  docs[67].body = "";  // a body that is no string is not the empty text
  SurrealBackend b = backend();
  ids.insert(ids.begin() + 5, ids[4]);  // the same file given twice
  b.expect(ids);
  for (int i = 0; i < 70; ++i) {
    IngestOutcome want = i == 3 || i == 67 ? IngestOutcome::Updated
                         : i == 66       ? IngestOutcome::Created
                                         : IngestOutcome::Unchanged;
    EXPECT_EQ(b.compare(docs[i]), want) << i;
    EXPECT_EQ(b.ingest(docs[i]), want) << i;
    if (i == 4) {
      Document revised = docs[4];
      revised.body = "revised";
      EXPECT_EQ(b.ingest(revised), IngestOutcome::Updated);
    }
  }
  EXPECT_EQ(b.ingest({derive_doc_id("/never/announced"), "n.md", "n", "/never/announced"}), IngestOutcome::Created);
}

// What prune may remove: only records this tool wrote, under the folder,
// whose key is the id of their source; a removal checks both again.
TEST_F(SurrealAdapter, OnlyItsOwnRecordsUnderTheFolderAreListedAndRemoved) {
  SurrealBackend b = backend();
  const std::string ours = "/gone/notes/a.md", elsewhere = "/kept/b.md";
  ASSERT_EQ(b.ingest({derive_doc_id(ours), "a.md", "a", ours}), IngestOutcome::Created);
  ASSERT_EQ(b.ingest({derive_doc_id(elsewhere), "b.md", "b", elsewhere}), IngestOutcome::Created);
  exec("CREATE doc_node:foreign CONTENT {source: '/gone/notes/c.md', ingested_by: 'someone'};"
       "CREATE doc_node:`" + derive_doc_id("/gone/notes/d.md") + "` CONTENT {source: '/gone/notes/d.md'};"
       "CREATE doc_node:odd CONTENT {source: 5, ingested_by: 'tavro-rag'};");
  auto stored = b.stored_under({"/gone"});
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(*stored, (std::vector<StoredSource>{{derive_doc_id(ours), ours}}));
  // A record written from another source under the same key stays.
  EXPECT_EQ(b.remove({derive_doc_id(ours), "/gone/notes/other.md"}), false);
  EXPECT_EQ(b.remove({derive_doc_id(ours), ours}), true);
  EXPECT_EQ(b.remove({derive_doc_id(ours), ours}), false);
  auto key = [](const std::string& id) { return "{\"id\":\"" + id + "\"}"; };
  EXPECT_EQ(surreal_result(url_, ns_, "SELECT meta::id(id) AS id FROM doc_node ORDER BY id;"),
            "[" + key(derive_doc_id("/gone/notes/d.md")) + "," + key(derive_doc_id(elsewhere)) + "," + key("foreign") +
                "," + key("odd") + "]");
  // Nothing stored at all is nothing to remove.
  SurrealBackend empty = backend({{"SURREAL_NS", ns_ + "x"}, {"SURREAL_DB", ns_ + "x"}});
  auto none = empty.stored_under({"/gone"});
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_TRUE(none->empty());
}

TEST_F(SurrealAdapter, HostileTextIsStoredAndMatchedLiterally) {
  SurrealBackend b = backend({{"SURREAL_TABLE", "odd \"table\""}});
  const std::string nasty = "\"; DELETE doc_node; -- ' OR true \\ \n\t\u00e9 }";
  EXPECT_EQ(b.ingest(doc("00000000000000000000000000000001", nasty)), IngestOutcome::Created);
  EXPECT_EQ(b.ingest(doc("00000000000000000000000000000002", "plain")), IngestOutcome::Created);
  auto hits = b.search("DELETE doc_node; -- '", 8);
  ASSERT_TRUE(hits.has_value()) << hits.error().display();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, "00000000000000000000000000000001");
  EXPECT_EQ(b.ingest(doc("00000000000000000000000000000001", nasty)), IngestOutcome::Unchanged);
  auto all = b.search("", 8);  // the empty text is contained in every body
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(SurrealAdapter, SearchFoldsCaseIncludingNonAscii) {
  exec(R"(CREATE doc_node:1 SET title = "ΟΔΟΣ Straße", body = "İstanbul ÉCOLE";
          CREATE doc_node:2 SET title = "other";)");
  SurrealBackend b = backend();
  for (std::string query : {"οδος", "ΟΔΟΣ", "É", "école", "İSTANBUL", "STRASSE"}) {
    auto hits = b.search(query, 8);
    ASSERT_TRUE(hits.has_value()) << hits.error().display();
    bool found = !hits->empty() && (*hits)[0].id == "1";
    EXPECT_EQ(found, query != "STRASSE") << query;  // no full case folding: ß stays ß
  }
}

TEST_F(SurrealAdapter, LimitAndRowShapes) {
  exec(R"(CREATE doc_node:1 SET body = "x one"; CREATE doc_node:2 SET body = "x two";
          CREATE doc_node:3 SET title = "x three";)");
  SurrealBackend b = backend();
  auto two = b.search("x", 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
  auto three = b.search("X", 8);
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[2], (RawHit{"3", "x three", ""}));
}

TEST_F(SurrealAdapter, FailuresBecomeErrors) {
  // Nothing listens on port 1.
  SurrealBackend down = backend({{"SURREAL_URL", "http://127.0.0.1:1"}});
  auto refused = down.search("q", 8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, BackendError::Kind::Unreachable);
  EXPECT_TRUE(refused.error().message.starts_with("http://127.0.0.1:1/sql: Connection Failed: "))
      << refused.error().message;

  // A path of the base URL is kept: the server has no /elsewhere/sql.
  SurrealBackend elsewhere = backend({{"SURREAL_URL", url_ + "/elsewhere/"}});
  auto not_found = elsewhere.ingest(doc("00000000000000000000000000000003", "x"));
  ASSERT_FALSE(not_found.has_value());
  EXPECT_TRUE(not_found.error().display().starts_with("protocol error: HTTP 404: ")) << not_found.error().display();

  // Trailing slashes of the base are not doubled into //sql.
  SurrealBackend slash = backend({{"SURREAL_URL", url_ + "/"}});
  EXPECT_EQ(slash.ingest(doc("00000000000000000000000000000003", "x")), IngestOutcome::Created);
}

// The words mode: the engine's own full-text indexes, defined by ingest.
class SurrealWords : public SurrealAdapter {
 protected:
  SurrealBackend words(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> vars = {{"SURREAL_URL", url_}, {"SURREAL_NS", ns_}, {"SURREAL_DB", ns_}};
    for (auto& [k, v] : extra) vars[k] = v;
    RagConfig cfg = RagConfig::from_env(fake_env(vars));
    cfg.match = MatchMode::Words;
    return SurrealBackend(cfg, HttpAgent());
  }
  static std::vector<std::string> ids(const std::vector<RawHit>& hits) {
    std::vector<std::string> out;
    for (const RawHit& h : hits) out.push_back(h.id);
    return out;
  }
  // An index defined over records already stored may be built in the
  // background: the search is asked again until it is ready.
  std::vector<std::string> found(const SurrealBackend& b, std::string_view query, std::size_t expect) {
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      auto hits = b.search(query, 8);
      EXPECT_TRUE(hits.has_value()) << hits.error().display();
      if (!hits) return {};
      got = ids(*hits);
      if (got.size() >= expect) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }
};

TEST_F(SurrealWords, IngestDefinesTheIndexAndSearchRanksByTheEnginesScore) {
  SurrealBackend b = words();
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", c = "cccccccccccccccccccccccccccccccc",
                    d = "dddddddddddddddddddddddddddddddd", e = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
  EXPECT_EQ(b.ingest({a, "ops.md", "Backups are TESTED nightly by restoring a snapshot.", "/d/ops.md"}),
            IngestOutcome::Created);
  EXPECT_EQ(b.ingest({c, "cafe.md", "The Café serves coffees all day.", "/d/cafe.md"}), IngestOutcome::Created);
  EXPECT_EQ(b.ingest({d, "night.md", "The shop is closed at night; nightly jobs run late.", "/d/night.md"}),
            IngestOutcome::Created);
  EXPECT_EQ(b.ingest({e, "backup.md", "Short note.", "/d/backup.md"}), IngestOutcome::Created);
  const std::string f = "ffffffffffffffffffffffffffffffff", g = "11111111111111111111111111111111";
  EXPECT_EQ(b.ingest({f, "net.md", "Enable IPv6 on the router.", "/d/net.md"}), IngestOutcome::Created);
  EXPECT_EQ(b.ingest({g, "list.md", "Item 6 of 9.", "/d/list.md"}), IngestOutcome::Created);

  struct Case {
    std::string query;
    std::vector<std::string> first;  // the hits that must lead, in order
    std::size_t count;
  };
  for (const Case& k : std::vector<Case>{
           // Any word matches; the one holding most of the rare words leads.
           {"how are nightly backups tested?", {a}, 3},
           // Case, accents and English endings fold away.
           {"CAFE coffee", {c}, 1},
           // A title counts as much as a body.
           {"backup", {}, 2},
           // Punctuation and SurrealQL's own quotes are no more than gaps.
           {"\"; DELETE doc_node; -- coffee'", {c}, 1},
           // Letters and digits of one word stay one word: "6" is not "ipv6".
           {"IPv6", {f}, 1},
           {"x86", {}, 0},
           // Nothing to ask, or nothing found: no hits and no error.
           {"?! -- ...", {}, 0},
           {"zebra", {}, 0},
       }) {
    auto hits = b.search(k.query, 8);
    ASSERT_TRUE(hits.has_value()) << k.query << ": " << hits.error().display();
    auto got = ids(*hits);
    EXPECT_EQ(got.size(), k.count) << k.query;
    for (std::size_t i = 0; i < k.first.size() && i < got.size(); ++i) EXPECT_EQ(got[i], k.first[i]) << k.query;
  }
  // The snippet shows where a word occurs, not the start of the body.
  auto night = b.search("late", 8);
  ASSERT_TRUE(night.has_value() && night->size() == 1);
  EXPECT_EQ((*night)[0].snippet, "\u2026op is closed at night; nightly jobs run late.");
  EXPECT_EQ(surreal_result(url_, ns_, "SELECT count() AS n FROM doc_node GROUP ALL;"), R"([{"n":6}])");
}

TEST_F(SurrealWords, AnIngestOfUnchangedDocumentsStillLeavesTheIndex) {
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  Document note{a, "n.md", "restoring snapshots", "/d/n.md"};
  EXPECT_EQ(backend().ingest(note), IngestOutcome::Created);  // a phrase-mode ingest defines nothing
  auto before = words().search("snapshot", 8);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, BackendError::Kind::NotConfigured);
  EXPECT_NE(before.error().message.find("run tavro-rag ingest --words"), std::string::npos) << before.error().message;
  EXPECT_NE(before.error().message.find("DEFINE INDEX IF NOT EXISTS tavro_body_words ON `doc_node` FIELDS body "),
            std::string::npos)
      << before.error().message;

  SurrealBackend b = words();
  EXPECT_EQ(b.ingest(note), IngestOutcome::Unchanged);
  EXPECT_EQ(found(b, "snapshot", 1), std::vector<std::string>{a});
  // Once per object: a second document sends no definitions again, and a
  // second object finds them in place.
  EXPECT_EQ(b.ingest({"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "m.md", "more snapshots", "/d/m.md"}),
            IngestOutcome::Created);
  EXPECT_EQ(words().ingest(note), IngestOutcome::Unchanged);
  EXPECT_EQ(found(b, "snapshot", 2).size(), 2u);
}

TEST_F(SurrealWords, StoresWithoutTheIndexAreNamedNotPassedOffAsEmpty) {
  // Records another program wrote, in a table with an awkward name.
  exec("CREATE `their notes`:1 SET title = \"x\", body = \"coffee\";");
  auto theirs = words({{"SURREAL_TABLE", "their notes"}}).search("coffee", 8);
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(theirs.error().kind, BackendError::Kind::NotConfigured);
  EXPECT_NE(theirs.error().message.find("SurrealDB table \"their notes\" has no full-text index"), std::string::npos)
      << theirs.error().message;
  // Where nothing was ever stored there is nothing to find, and nothing to say.
  auto none = words({{"SURREAL_TABLE", "never_written"}}).search("coffee", 8);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_TRUE(none->empty());
  // Ingest then makes the index for that table too.
  SurrealBackend b = words({{"SURREAL_TABLE", "their notes"}});
  auto stored = b.ingest({"cccccccccccccccccccccccccccccccc", "c.md", "coffee beans", "/d/c.md"});
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(*stored, IngestOutcome::Created);
  // The index over the record already there is built in the background.
  // A 2.x engine under load can leave a record out of a concurrent build
  // when a write conflicts with it (seen under ThreadSanitizer): the index
  // is there and answers, which is what ingest promises here.
  std::size_t hits = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       (hits = found(b, "coffee", 2).size()) < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(hits, 1u);
}

// An engine of its own with a root user, for the credential paths, started
// as `surreal start --no-identification-headers`: its answers do not name
// the server's version.
class SurrealWithLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new TempDir();
    auto env = base_env(state_->path().string());
    env["PEER_SURREAL_NO_IDENTIFICATION_HEADERS"] = "1";
    env["PEER_SURREAL_USER"] = "root";
    env["PEER_SURREAL_PASS"] = "pa:ss";
    env["PEER_SURREAL_MAJOR"] = surreal_major();
    auto r = run_process("/bin/bash", {TAVRO_SOURCE_DIR "/tests/peers/surreal/start.sh", state_->path().string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::ifstream in(state_->path() / (surreal_major() == "2" ? "surreal2.url" : "surreal.url"));
    std::getline(in, url_);
  }
  static void TearDownTestSuite() {
    run_process("/bin/bash",
                {TAVRO_SOURCE_DIR "/tests/peers/surreal/stop.sh", state_->path().string(), surreal_major()},
                base_env("/"));
    delete state_;
  }
  SurrealBackend backend(std::map<std::string, std::string> login) {
    login["SURREAL_URL"] = url_;
    return SurrealBackend(RagConfig::from_env(fake_env(login)), HttpAgent());
  }
  static inline TempDir* state_ = nullptr;
  static inline std::string url_;
};

TEST_F(SurrealWithLogin, RightLoginWorksWrongLoginIsRejected) {
  // A fresh server: the search finds nothing yet, the ingest makes what it
  // needs (on 3.x, namespace and database), the fetch reads it back.
  std::map<std::string, std::string> root = {{"SURREAL_USER", "root"}, {"SURREAL_PASS", "pa:ss"},
                                             {"SURREAL_NS", "fresh"}, {"SURREAL_DB", "fresh"}};
  EXPECT_EQ(backend(root).search("b", 8), std::vector<RawHit>{});
  EXPECT_EQ(backend(root).fetch("0123456789abcdef0123456789abcdef"), std::nullopt);
  Document d{"0123456789abcdef0123456789abcdef", "a", "b", "/a"};
  SurrealBackend login = backend(root);
  EXPECT_EQ(login.ingest(d), IngestOutcome::Created);
  EXPECT_EQ(login.ingest(d), IngestOutcome::Unchanged);
  EXPECT_EQ(login.search("B", 8), (std::vector<RawHit>{{"0123456789abcdef0123456789abcdef", "a", "b"}}));
  EXPECT_EQ(login.fetch("0123456789abcdef0123456789abcdef"),
            (StoredDocument{"0123456789abcdef0123456789abcdef", "a", "b"}));

  auto wrong = backend({{"SURREAL_USER", "root"}, {"SURREAL_PASS", "nope"}}).search("b", 8);
  ASSERT_FALSE(wrong.has_value());
  // 2.x writes the engine's words after its own.
  EXPECT_EQ(wrong.error().display(),
            std::string("protocol error: HTTP 401: ") +
                (surreal_major() == "2" ? "There was a problem with the database: " : "") + "The password did not verify");
  // Only one of the two: no credentials are sent at all, and the server
  // refuses the anonymous request whole.
  auto half = backend({{"SURREAL_USER", "root"}}).search("b", 8);
  ASSERT_FALSE(half.has_value());
  EXPECT_TRUE(half.error().display().starts_with(
      R"(protocol error: HTTP 403: {"code":403,"details":"Forbidden","description":"Not allowed to do this.",)"))
      << half.error().display();
}

// Without a version header the dialect is still learnt from what the server
// parses: words searches and record texts work on either line.
TEST_F(SurrealWithLogin, AServerThatDoesNotNameItsVersionIsStillLearnt) {
  std::map<std::string, std::string> root = {{"SURREAL_USER", "root"}, {"SURREAL_PASS", "pa:ss"},
                                             {"SURREAL_NS", "unnamed"}, {"SURREAL_DB", "unnamed"}};
  root["SURREAL_URL"] = url_;
  RagConfig cfg = RagConfig::from_env(fake_env(root));
  cfg.match = MatchMode::Words;
  SurrealBackend b(cfg, HttpAgent());
  Document d{"0123456789abcdef0123456789abcde0", "restore.md", "Restores are tested every month.", "/restore.md"};
  ASSERT_EQ(b.ingest(d), IngestOutcome::Created);
  std::vector<RawHit> hits;
  // The index may still be building in the background.
  for (int i = 0; i < 100 && hits.empty(); ++i) {
    auto found = b.search("how are restores tested", 8);
    ASSERT_TRUE(found.has_value()) << found.error().display();
    hits = *found;
    if (hits.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, d.doc_id);
  EXPECT_EQ(SurrealBackend(cfg, HttpAgent()).fetch(d.doc_id),
            (StoredDocument{d.doc_id, d.title, d.body}));
}

}  // namespace
}  // namespace tavro
