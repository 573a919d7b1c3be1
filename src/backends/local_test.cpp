/*
 * Drives the local backend against a real index file, with each test of the fixture working in its
 * own temporary folder. Documents go in through run(), which gives one backend to a whole ingest
 * and ends it with finish(); searches go through ids(), which builds a new backend per query and
 * so sees only what has been committed. The phrase cases are checked against a plain substring
 * scan of the same texts, the others against outcomes, ids and messages written out in full. A few
 * tests also open the file through SqliteConnection to hold a lock on it or to put in content that
 * ingest would not write.
 */
#include "backends/local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "text/sha256.h"
#include "support/test_support.h"
#include "text/lower.h"
#include "text/utf8.h"

namespace tavro {
namespace {

using testing::TempDir;

// A key derived from a path, as ingest derives one (the store only keeps it).
std::string derive_doc_id(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t byte : sha256(path)) {
    // Stops at 32 digits, two for each byte, so the first 16 bytes of the digest make the id. A
    // byte of 0x2f adds "2" and then "f".
    if (id.size() == 32) break;
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

class LocalStore : public ::testing::Test {
 protected:
  // The match mode matters to searches only; run() leaves it at the default, and one file then
  // answers both kinds of query.
  RagConfig config(MatchMode match = MatchMode::Phrase) const {
    RagConfig cfg;
    cfg.local_index = index_path();
    cfg.match = match;
    return cfg;
  }
  // Two folders deep, and neither is made here, so a first ingest has to create them along with
  // the file.
  std::string index_path() const { return (dir_.path() / "data" / "sub" / "index.sqlite").string(); }
  static Document doc(const std::string& path, const std::string& title, const std::string& body) {
    return {derive_doc_id(path), title, body, path};
  }
  // One ingest run of `docs`: the outcomes, or the first failure's text.
  std::vector<std::string> run(const std::vector<Document>& docs) const {
    // One backend for all the documents, so they share one write transaction, which finish() ends.
    LocalBackend store(config());
    std::vector<std::string> said;
    for (const Document& d : docs) {
      auto outcome = store.ingest(d);
      // A document that fails adds its error text and the loop goes on, so the result has one
      // entry per document, in order.
      said.push_back(outcome ? std::string(name(*outcome)) : outcome.error().display());
    }
    // Adds an entry only when finish() reports a loss. A test that expects exactly one entry per
    // document therefore also checks that finishing reported nothing.
    if (auto lost = store.finish()) said.push_back(lost->display());
    return said;
  }
  std::vector<std::string> ids(const std::string& query, MatchMode match = MatchMode::Phrase,
                               std::uint64_t limit = 1000) const {
    auto hits = LocalBackend(config(match)).search(query, limit);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed
    // search returns an empty list, but the test still fails here even where an empty list is what
    // it expects.
    EXPECT_TRUE(hits.has_value()) << query << ": " << (hits ? "" : hits.error().display());
    std::vector<std::string> out;
    if (hits) {
      for (const RawHit& h : *hits) out.push_back(h.id);
    }
    return out;
  }
  std::string file_bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  TempDir dir_;
};

TEST_F(LocalStore, IngestReportsEachOutcomeAndFetchReadsTheWholeDocument) {
  // With no file yet, a search is an error that says what to do, not an empty result.
  auto before = LocalBackend(config()).search("anything", 5);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().display(), "not configured: no local index at \"" + index_path() +
                                          "\" yet \u2014 try: tavro-rag ingest --local notes.md");

  Document a = doc("/notes/a.md", "a.md", "first body"), b = doc("/notes/b.md", "b.md", "second body");
  // The second "a" comes in the same run, before anything is committed, and must still be compared
  // with the row just written: hence "unchanged".
  EXPECT_EQ(run({a, b, a}), (std::vector<std::string>{"created", "created", "unchanged"}));
  struct stat st {};
  ASSERT_EQ(::stat(index_path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the file, and the folder made for
  // it, are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.path() / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  b.body = "second body, changed";
  EXPECT_EQ(run({a, b}), (std::vector<std::string>{"unchanged", "updated"}));
  LocalBackend store(config());
  // compare() names the outcome an ingest would have: the same content under a known id, then an
  // id that is not stored.
  EXPECT_EQ(store.compare(a), IngestOutcome::Unchanged);
  EXPECT_EQ(store.compare(doc("/notes/c.md", "c.md", "x")), IngestOutcome::Created);
  auto fetched = store.fetch(b.doc_id);
  // Two layers to test: the outer value says that the read worked, the inner one that the id
  // exists. An unknown id is a successful read holding nullopt, as the next lookup checks.
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ(**fetched, (StoredDocument{b.doc_id, "b.md", "second body, changed"}));
  auto missing = store.fetch("no-such-id");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  // The old body is gone from both indexes, the new one in them.
  EXPECT_EQ(ids("second body,"), std::vector<std::string>{b.doc_id});
  EXPECT_EQ(ids("changed", MatchMode::Words), std::vector<std::string>{b.doc_id});
}

TEST_F(LocalStore, ARunThatNeverFinishesLeavesTheFileAsItWas) {
  Document a = doc("/n/a.md", "a.md", "kept body");
  ASSERT_EQ(run({a}), std::vector<std::string>{"created"});
  {
    // The block ends this backend's life without finish(), while its transaction is still open.
    LocalBackend store(config());
    Document changed = a;
    changed.body = "lost body";
    // Outcomes are reported as each document is written, before any commit, so "updated" here is
    // no promise that the change is kept.
    EXPECT_EQ(store.ingest(changed), IngestOutcome::Updated);
    EXPECT_EQ(store.ingest(doc("/n/b.md", "b.md", "lost too")), IngestOutcome::Created);
    // Searches of another process see the file as it was meanwhile.
    EXPECT_EQ(ids("kept body"), std::vector<std::string>{a.doc_id});
    // Gone without finish(), as a killed process goes.
  }
  EXPECT_EQ(ids("kept body"), std::vector<std::string>{a.doc_id});
  // Both abandoned bodies contain "lost", so this one query covers the update and the new
  // document.
  EXPECT_EQ(ids("lost"), std::vector<std::string>{});
}

// The documents of the phrase and words cases: tricky text of every kind.
const std::vector<Document>& corpus() {
  // Built once and shared. Tests name documents by position, such as 9 for "Cooking", and the ids
  // derive from that position too, so new texts belong at the end.
  static const std::vector<Document> docs = [] {
    std::vector<std::pair<std::string, std::string>> texts = {
        {"İstanbul notes", "İSTANBUL and istanbul, DİYARBAKIR."},
        {"German", "Die Straße ist groß. STRASSE. Maß und Masse."},
        {"Accents", "Café crème, naïve résumé; CAFÉ au lait."},
        {"Quotes", "He said \"hello\" and 'bye'; a \"\"double\"\" quote."},
        {"Syntax", "NEAR(a b) AND OR NOT * ^ : - + col:value {x y}"},
        {"Short", "ab"},
        {"Greek", "ΣΊΣΥΦΟΣ σίσυφος. ὈΔΥΣΣΕΎΣ"},
        {"Emoji", "rocket 🚀 launch 🚀🚀 done"},
        {"Lines", "first line\nsecond line\r\n\ttabbed   spaced"},
        {"Cooking", "Sourdough bread needs a starter. Baking bread at home; breads and baking."},
        {"Testing", "The tests were tested while testing the tester."},
        {"Bread title", "Nothing about it in the body at all."},
        {"Empty", ""},
        {"Kelvin", "It was 300 \u212A at noon."},
        {"Road", "ΟΔΟΣΤΡΩΜΑ and ΑΣΒ; όδος"},
    };
    std::vector<Document> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string path = "/c/doc" + std::to_string(i) + ".md";
      out.push_back({derive_doc_id(path), texts[i].first, texts[i].second, path});
    }
    return out;
  }();
  return docs;
}

// Lower-cased, and each final sigma as the other, so that a text's own
// substring always matches it.
std::string lowered(std::string_view text) {
  std::string out = unicode_lower(text);
  // Both sigmas take two bytes in UTF-8, so the replacement keeps the length, and the loop ends
  // because it puts in nothing it searches for. "ΟΔΟΣ" lowers to "οδος" and becomes "οδοσ", which
  // is then found at the start of "οδοστρωμα".
  for (std::size_t at; (at = out.find("\u03C2")) != std::string::npos;) out.replace(at, 2, "\u03C3");
  return out;
}

// What a phrase search must find: every document whose lowered title or
// body holds the lowered phrase, in id order.
std::vector<std::string> substring_ids(const std::string& phrase) {
  std::string q = lowered(phrase);
  std::vector<std::string> out;
  for (const Document& d : corpus()) {
    // A scan of every text without the index, so a document that the index misses shows up as a
    // difference.
    if (lowered(d.title).find(q) != std::string::npos || lowered(d.body).find(q) != std::string::npos) {
      out.push_back(d.doc_id);
    }
  }
  // The ids are hashes, so their order is unrelated to the order of the corpus.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LocalStore, PhraseFindsExactlyTheDocumentsThatHoldItInAnyCase) {
  std::vector<std::string> outcomes = run(corpus());
  // Stops the test unless every document was stored, since the comparisons below assume the whole
  // corpus is in the file.
  ASSERT_EQ(std::count(outcomes.begin(), outcomes.end(), "created"), static_cast<long>(corpus().size()));
  // Phrases of one or two characters, such as "é" or "🚀🚀", are too short for the three-character
  // index and need the walk over every document; longer ones go through its candidates. "cafe"
  // must find nothing, as a phrase search folds case but not accents, while "300 k" must find the
  // Kelvin sign, whose lower case is a plain k.
  const char* phrases[] = {
      "istanbul", "İSTANBUL", "i̇stanbul", "DİYAR", "straße", "STRASSE", "strasse", "groß", "café", "CAFÉ AU",
      "cafe", "\"hello\"", "\"\"double\"\"", "'bye'", "NEAR(a b)", "AND OR NOT", "*", "^ :", "col:value",
      "{x y}", "a", "ab", "b", "é", "🚀", "🚀🚀", "ket 🚀 lau", "σίσυφος", "ΣΊΣΥΦΟΣ", "line\nsecond",
      "\r\n\t", "   ", "bread", "300 k", "0 k ", "K", "ΟΔΟΣ", "ΑΣ", "Σ", "οδοσ", "όδοσ", "BREAD TITLE", "title", "e b", "no such text", "ss", "masse", " ", "\"",
  };
  for (const char* phrase : phrases) {
    EXPECT_EQ(ids(phrase), substring_ids(phrase)) << quoted_form(phrase);
  }
  // And every run of 1 to 12 characters cut from the texts, case changed.
  std::mt19937 random(7);
  // The generator's seed is fixed, so a failing phrase comes up again on the next run.
  for (int i = 0; i < 300; ++i) {
    const Document& d = corpus()[random() % corpus().size()];
    const std::string& text = random() % 3 == 0 ? d.title : d.body;
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p < text.size(); ++p) {
      // Continuation bytes have the form 10xxxxxx and are skipped, which leaves the offset where
      // each character begins. For "é", bytes C3 A9, only the C3 is recorded.
      if ((static_cast<unsigned char>(text[p]) & 0xC0) != 0x80) starts.push_back(p);
    }
    // One document has an empty body; without this, the modulo below would divide by zero.
    if (starts.empty()) continue;
    std::size_t from = random() % starts.size(), length = 1 + random() % 12;
    // A run that reaches past the last character is cut at the end of the text. In "ab", starting
    // at character 1 with length 5, the end is 2 and the phrase is "b".
    std::size_t begin = starts[from], end = from + length < starts.size() ? starts[from + length] : text.size();
    std::string phrase = text.substr(begin, end - begin);
    if (random() % 2 == 0) {
      // Works byte by byte, so it is meant for ASCII letters; the bytes of longer characters stay
      // as they are in the C locale. The cast is needed because toupper is undefined for negative
      // values other than EOF.
      for (char& c : phrase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(ids(phrase), substring_ids(phrase)) << quoted_form(phrase);
  }
  // A NUL, which FTS5 reads as the end of a query, is text here too.
  EXPECT_EQ(ids(std::string("ab\0cd", 5)), std::vector<std::string>{});
  // The limit keeps the first hits in id order.
  std::vector<std::string> all = substring_ids("e");
  // Makes sure that the limit of 2 below really cuts something off.
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(ids("e", MatchMode::Phrase, 2), std::vector<std::string>(all.begin(), all.begin() + 2));
  EXPECT_EQ(ids("ea", MatchMode::Phrase, 1), std::vector<std::string>(1, substring_ids("ea").front()));
}

// So many candidates that they are put in order by a walk of the id index.
TEST_F(LocalStore, APhraseThousandsOfDocumentsHoldComesInIdOrderToo) {
  std::vector<Document> docs;
  std::vector<std::string> holding;
  for (int i = 0; i < 2600; ++i) {
    std::string path = "/many/" + std::to_string(i);
    std::string body = "a Common Phrase ";
    body += path;
    // Every fifth document lacks the phrase, which leaves 2080 of the 2600 holding it.
    docs.push_back(doc(path, "t", i % 5 == 0 ? "no match here" : body));
    if (i % 5 != 0) holding.push_back(docs.back().doc_id);
  }
  run(docs);
  std::sort(holding.begin(), holding.end());
  // The limit is far above 2080, so the whole list is compared, order included; the next line asks
  // for only the first seven of the same list.
  EXPECT_EQ(ids("common phrase", MatchMode::Phrase, 100000), holding);
  EXPECT_EQ(ids("COMMON PHRASE", MatchMode::Phrase, 7), std::vector<std::string>(holding.begin(), holding.begin() + 7));
}

TEST_F(LocalStore, WordsMatchStemsAndFoldedAccentsRankedWithSnippets) {
  run(corpus());
  auto doc_of = [](std::size_t i) { return corpus()[i].doc_id; };
  // Stems and folded accents match; common words alone find nothing new.
  EXPECT_EQ(ids("test", MatchMode::Words), std::vector<std::string>{doc_of(10)});
  // Here accents are folded, unlike in a phrase search: the query has neither accent, the text has
  // "Café" and "résumé".
  EXPECT_EQ(ids("CAFE resume", MatchMode::Words), std::vector<std::string>{doc_of(2)});
  EXPECT_EQ(ids("istanbul", MatchMode::Words), std::vector<std::string>{doc_of(0)});
  // Many matches in the body outrank one word in a title.
  EXPECT_EQ(ids("bread baking", MatchMode::Words), (std::vector<std::string>{doc_of(9), doc_of(11)}));
  // Text that is query syntax to FTS5 is only words here.
  for (const char* query : {"NEAR(a b)", "col:value", "\"unclosed", "* ^ - +", "AND OR NOT", "a\"b", "{x y}"}) {
    auto hits = LocalBackend(config(MatchMode::Words)).search(query, 10);
    EXPECT_TRUE(hits.has_value()) << query << ": " << (hits ? "" : hits.error().display());
  }
  // A query without a single word is a successful search with no hits, not an error.
  EXPECT_EQ(ids("...", MatchMode::Words), std::vector<std::string>{});
  auto hits = LocalBackend(config(MatchMode::Words)).search("starter", 1);
  ASSERT_TRUE(hits && hits->size() == 1);
  EXPECT_EQ((*hits)[0].title, "Cooking");
  // The body is short enough for the snippet to be all of it.
  EXPECT_EQ((*hits)[0].snippet, "Sourdough bread needs a starter. Baking bread at home; breads and baking.");
}

TEST_F(LocalStore, TextInTheFileThatIsNoUtf8IsReadAsReplacementCharacters) {
  Document a = doc("/u/a.md", "a", "plain body");
  run({a});
  {
    auto db = SqliteConnection::open(index_path(), SqliteConnection::Access::Write, std::chrono::milliseconds(0));
    ASSERT_TRUE(db.has_value());
    // Casting a blob to TEXT keeps its bytes unchecked. FF never occurs in UTF-8, 41 is "A", and
    // C3 opens a two-byte character that never comes, so the title must read as a replacement
    // character, "A" and another. The 9B added to the id is a continuation byte on its own and
    // becomes one more.
    ASSERT_TRUE((*db)->execute("UPDATE documents SET title = CAST(X'FF41C3' AS TEXT), id = id || CAST(X'9B' AS TEXT)")
                    .has_value());
  }
  auto hits = LocalBackend(config()).search("plain", 5);
  ASSERT_TRUE(hits && hits->size() == 1);
  EXPECT_EQ((*hits)[0].title, "\uFFFDA\uFFFD");
  EXPECT_EQ((*hits)[0].id, a.doc_id + "\uFFFD");
}

TEST_F(LocalStore, PruneSeesWhatIsStoredUnderTheFoldersAndRemovesOnlyThat) {
  // "/w/notes-old" begins with the text "/w/notes" but is not inside that folder, so a bare prefix
  // comparison would wrongly include b.
  Document a = doc("/w/notes/a.md", "a", "alpha"), b = doc("/w/notes-old/b.md", "b", "beta"),
           c = doc("/w/notes/sub/c.md", "c", "gamma");
  run({a, b, c});
  LocalBackend store(config());
  auto under = store.stored_under({"/w/notes"});
  ASSERT_TRUE(under.has_value());
  std::set<std::string> sources;
  // Collected in a set because the order of the result is not part of what is checked.
  for (const StoredSource& s : *under) sources.insert(s.source);
  EXPECT_EQ(sources, (std::set<std::string>{"/w/notes/a.md", "/w/notes/sub/c.md"}));
  // Both id and source must match. The row stays, as the next call proves by removing it.
  EXPECT_EQ(store.remove({a.doc_id, "/w/notes/other.md"}), false) << "a source it no longer holds";
  EXPECT_EQ(store.remove({a.doc_id, a.path}), true);
  // The removal is already visible to the same backend before finish() commits it.
  EXPECT_EQ(store.remove({a.doc_id, a.path}), false);
  EXPECT_EQ(store.finish(), std::nullopt);
  EXPECT_EQ(ids("alpha"), std::vector<std::string>{});
  EXPECT_EQ(ids("alpha", MatchMode::Words), std::vector<std::string>{});
  EXPECT_EQ(ids("gamma"), std::vector<std::string>{c.doc_id});
}

TEST_F(LocalStore, AWriterWaitsBoundedForAnotherWritersLockWhileSearchesGoOn) {
  Document a = doc("/l/a.md", "a", "locked text");
  run({a});
  auto other = SqliteConnection::open(index_path(), SqliteConnection::Access::Write, std::chrono::milliseconds(0));
  ASSERT_TRUE(other.has_value());
  // Takes the write lock at once rather than at the first write, and holds it until the ROLLBACK
  // at the end of the test.
  ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE").has_value());
  // The last argument bounds the wait for a lock, and the same 200 ms appears in the error text
  // below.
  LocalBackend store(config(), nullptr, std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  auto outcome = store.ingest(doc("/l/b.md", "b", "x"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "unreachable: the local index \"" + index_path() +
                                           "\" is locked by another process writing to it; waited 200 ms");
  // The next document does not wait again, and finishing keeps nothing.
  EXPECT_EQ(store.ingest(doc("/l/c.md", "c", "y")), std::unexpected(outcome.error()));
  // Far above the 200 ms bound, so that a busy machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(store.finish(), std::nullopt) << "nothing was reported, so nothing is taken back";
  // Runs while the other connection still holds the write lock: readers are not blocked by it.
  EXPECT_EQ(ids("locked"), std::vector<std::string>{a.doc_id});
  ASSERT_TRUE((*other)->execute("ROLLBACK").has_value());
}

// Files that are no index this tool may use: each refused in one line, for
// a search and an ingest alike, and left exactly as they were.
TEST_F(LocalStore, ABadFileIsRefusedInOneLineAndLeftAsItWas) {
  // Made by hand, because the files are put in place before any ingest could create the folders.
  std::filesystem::create_directories(dir_.path() / "data" / "sub");
  auto sqlite_file = [&](const char* sql) {
    auto db = SqliteConnection::open(index_path(), SqliteConnection::Access::Write, std::chrono::milliseconds(0));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((*db)->execute(sql).has_value());
  };
  // remove_all also takes a folder or a pipe, and does not mind a missing path, so it clears
  // whatever the case before left.
  auto fresh = [&] { std::filesystem::remove_all(index_path()); };
  struct Case {
    const char* what;
    // Run only when the case's turn comes, since all cases use the same path and each replaces the
    // last.
    std::function<void()> make;
    std::string said;
  };
  const std::string shown = "\"" + index_path() + "\"";
  std::vector<Case> cases = {
      {"a text file", [&] { dir_.write("data/sub/index.sqlite", "just some notes, not a database\n"); },
       "protocol error: " + shown + " is not a SQLite database, so not a local index: set TAVRO_RAG_INDEX to another file"},
      {"another program's database",
       [&] {
         fresh();
         // SQLite takes a zero-length file as an empty database, which the SQL then fills.
         std::ofstream(index_path()).close();
         sqlite_file("CREATE TABLE documents(x); INSERT INTO documents VALUES(1);");
       },
       "protocol error: " + shown +
           " is another program's SQLite database, not a local index: set TAVRO_RAG_INDEX to another file"},
      {"a newer layout",
       [&] {
         fresh();
         std::ofstream(index_path()).close();
         // The application id is kApplicationId in decimal, so the file counts as an index, but
         // layout 2 is above kVersion and must be refused.
         sqlite_file("PRAGMA application_id=1952544370; PRAGMA user_version=2; CREATE TABLE future(x);");
       },
       "protocol error: the local index " + shown +
           " was written by a newer tavro-rag (layout 2; this one reads up to 1): upgrade tavro-rag, or set "
           "TAVRO_RAG_INDEX to another file"},
  };
  for (const char* odd : {"a pipe", "a folder"}) {
    // `odd` is captured by value because the lambda runs after this loop has ended; the rest
    // outlives it and can be held by reference.
    cases.push_back({odd,
                      [&, odd] {
                        fresh();
                        if (std::string_view(odd) == "a pipe") {
                          // Opening a pipe for reading normally blocks until a writer comes, so
                          // the backend has to refuse it without hanging.
                          ASSERT_EQ(::mkfifo(index_path().c_str(), 0600), 0);
                        } else {
                          std::filesystem::create_directory(index_path());
                        }
                      },
                      "protocol error: " + shown +
                          " is not a regular file, so not a local index: set TAVRO_RAG_INDEX to another file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Only a regular file's bytes can be compared; reading the pipe here would block the test.
    bool plain = std::filesystem::is_regular_file(index_path());
    std::string before = plain ? file_bytes(index_path()) : "";
    auto searched = LocalBackend(config()).search("notes", 5);
    ASSERT_FALSE(searched.has_value());
    EXPECT_EQ(searched.error().display(), c.said);
    EXPECT_EQ(run({doc("/b/a.md", "a", "x")}), std::vector<std::string>{c.said});
    if (plain) {
      EXPECT_EQ(file_bytes(index_path()), before);
    }
    EXPECT_FALSE(std::filesystem::exists(index_path() + "-wal"));
  }
  std::filesystem::remove_all(index_path());
  // A damaged index: its pages overwritten in the middle.
  fresh();
  std::vector<Document> many;
  for (int i = 0; i < 200; ++i) {
    // The filler brings the text to over 100000 bytes, so the overwrite below falls well inside
    // the file.
    many.push_back(doc("/d/" + std::to_string(i), "t", "damaged body number " + std::to_string(i) + std::string(500, 'z')));
  }
  run(many);
  {
    // Opened for both reading and writing, since output alone would truncate the file.
    std::fstream f(index_path(), std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 12288 to 45055 and leaves the start alone, so the header still marks the
    // file as an index and the damage shows only once its pages are read.
    f.seekp(4096 * 3);
    std::string junk(4096 * 8, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto searched = LocalBackend(config()).search("damaged body", 5);
  ASSERT_FALSE(searched.has_value());
  // Only the start and end of the message are fixed; the reason between the brackets is left open.
  EXPECT_TRUE(searched.error().display().starts_with("protocol error: the local index " + shown + " is damaged ("))
      << searched.error().display();
  EXPECT_TRUE(searched.error().display().ends_with("): move it aside and ingest again"));
  // Our mark on a file whose tables are gone: damaged, and left alone.
  fresh();
  std::ofstream(index_path()).close();
  // This header passes as a layout this tool reads, so it is the missing table that gives the
  // damage away. The tables must not be laid out anew in such a file, which the byte comparison
  // checks.
  sqlite_file("PRAGMA application_id=1952544370; PRAGMA user_version=1; CREATE TABLE other(x);");
  std::string marked = file_bytes(index_path());
  EXPECT_EQ(run({doc("/b/a.md", "a", "x")}),
            std::vector<std::string>{"protocol error: the local index " + shown +
                                     " is damaged (no such table: documents): move it aside and ingest again"});
  EXPECT_EQ(file_bytes(index_path()), marked);
  // An empty file is a new index.
  fresh();
  std::ofstream(index_path()).close();
  EXPECT_EQ(run({doc("/e/a.md", "a", "x")}), std::vector<std::string>{"created"});
}

}  // namespace
}  // namespace tavro
