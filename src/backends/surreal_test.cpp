#include "backends/surreal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "support/fake_server.h"
#include "support/test_support.h"
#include "text/json_write.h"

namespace tavro {
namespace {

// An entry that is no record (no key to fetch it by) never takes a rank in
// the words mode: it is left out, and how many there were said once. The
// phrase mode lists every row.
TEST(Surreal, EntriesThatAreNoRecordsAreLeftOutAndCounted) {
  const std::string answer =
      R"([{"status":"OK","result":["x",1,null,true,[],{"title":"no id","body":"notes"},{"id":null,"body":"notes"},)"
      R"({"id":"","body":"notes"},{"id":false},{"id":"k","title":"t","body":"the notes"}]}])";
  testing::FakeServer server([&](const testing::FakeRequest&) { return testing::FakeResponse{200, answer}; });
  RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}}));
  cfg.match = MatchMode::Words;
  SurrealBackend b(cfg, HttpAgent());
  auto found = b.search_hits("notes", 20);
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_EQ(found->hits, (std::vector<RawHit>{{"k", "t", "the notes"}}));
  ASSERT_TRUE(found->notice.has_value());
  EXPECT_EQ(found->notice->display(),
            "protocol error: SurrealDB answered 9 entries that are not records (no id); left out");
  EXPECT_EQ(b.search("notes", 20).value(), found->hits);
  cfg.match = MatchMode::Phrase;
  auto every = SurrealBackend(cfg, HttpAgent()).search_hits("notes", 20);
  ASSERT_TRUE(every.has_value());
  EXPECT_EQ(every->hits.size(), 10u);
  EXPECT_FALSE(every->notice.has_value());
}

// Every string of an answer is decoded once, into a buffer the parser sized
// for one decoding of the text: a long member name read twice would run past
// it. Searched and ingested through a real exchange, as the tool reads them.
TEST(Surreal, LongMemberNamesStayWithinTheParsersBuffer) {
  const std::string k(1000, 'k');
  const std::string row = R"({"id":"a","title":"T","body":"the notes"})";
  struct Case {
    std::string answer;
    std::string search;  // the hits' keys joined by '|', or the warning
  };
  const Case cases[] = {
      {R"([{")" + k + R"(":0,"status":"OK","result":[]}])", ""},
      {R"([{")" + k + R"(":0,"status":"OK","result":[)" + row + "]}]", "a"},
      {R"([{")" + k + R"(":0,"result":[)" + row + R"(],"status":"OK"}])", "a"},
      {R"([{")" + k + R"(":0,"status":"ERR","result":"boom"}])", R"(protocol error: SurrealDB statement failed: "boom")"},
      {R"([{"result":[{")" + k + R"(":1,"id":"a"}],")" + k + R"(":0,"status":"ERR"}])",
       R"(protocol error: SurrealDB statement failed: [{")" + k + R"(":1,"id":"a"}])"},
      {R"([{"result":[{")" + k + R"(":1,")" + k + R"(":2,"id":"a"}],"status":"OK"}])", "a"},
  };
  for (const Case& c : cases) {
    testing::FakeServer server([&](const testing::FakeRequest&) { return testing::FakeResponse{200, c.answer}; });
    SurrealBackend b(RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}})), HttpAgent());
    auto hits = b.search("notes", 8);
    std::string got;
    if (hits) {
      for (const RawHit& hit : *hits) got += (got.empty() ? "" : "|") + hit.id;
    } else {
      got = hits.error().display();
    }
    EXPECT_EQ(got, c.search) << c.answer.substr(0, 40);
    // The look-up before a write reads the same answer.
    auto stored = b.ingest(Document{"a", "T", "the notes", "/p"});
    EXPECT_EQ(stored.has_value(), hits.has_value()) << c.answer.substr(0, 40);
  }
}

// A server of one major version, as far as the dialect goes: 3.x refuses
// 2.x's type::thing at parse time, naming its new name, as its parser does;
// `said` answers everything else (by the statement text).
testing::FakeServer dialect_server(bool v3, std::function<std::string(const std::string&)> said) {
  return testing::FakeServer([v3, said = std::move(said)](const testing::FakeRequest& r) {
    if (v3 && r.body.find("type::thing(") != std::string::npos) {
      return testing::FakeResponse{
          400, R"({"code":400,"details":"Request problems dectected","description":"There is a problem with your )"
               R"(request. Refer to the documentation for further information.","information":"Parse error: )"
               R"(Invalid function/constant path, did you maybe mean `type::record`\n --> [1:18]\n  |\n1 | )"
               R"(SELECT body FROM type::thing(\"doc_node\", \"a\")\n  |                  ^^^^^^^^^^^\n"})"};
    }
    return testing::FakeResponse{200, said(r.body)};
  });
}

constexpr const char* kOk = R"([{"result":[],"status":"OK","time":"1ms"}])";

std::vector<std::string> bodies(const testing::FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.body);
  return out;
}

TEST(Surreal, EachServerGetsItsOwnDialectLearntOnce) {
  Document a{"a", "a.md", "A", "/a.md"}, b{"b", "b.md", "B", "/b.md"};
  auto env = [](const testing::FakeServer& s) { return RagConfig::from_env(testing::fake_env({{"SURREAL_URL", s.url()}})); };

  // 2.x: the 2.x texts, one look-up and one write each.
  auto v2 = dialect_server(false, [](const std::string&) { return kOk; });
  SurrealBackend old_server(env(v2), HttpAgent());
  EXPECT_EQ(old_server.ingest(a), IngestOutcome::Created);
  EXPECT_EQ(old_server.fetch("a"), std::nullopt);
  EXPECT_EQ(bodies(v2), (std::vector<std::string>{
                            R"(SELECT body FROM type::thing("doc_node", "a");)",
                            R"(UPSERT type::thing("doc_node", "a") CONTENT {"title":"a.md","body":"A","source":"/a.md","ingested_by":"tavro-rag"};)",
                            R"(SELECT meta::id(id) AS id, title, body FROM type::thing("doc_node", "a");)"}));

  // 3.x: the first text naming a record teaches the dialect, once for
  // every object sharing the memory.
  auto v3 = dialect_server(true, [](const std::string&) { return kOk; });
  auto memory = std::make_shared<SurrealDialectMemory>();
  SurrealBackend first(env(v3), HttpAgent(), memory);
  EXPECT_EQ(first.ingest(a), IngestOutcome::Created);
  EXPECT_EQ(first.ingest(b), IngestOutcome::Created);
  SurrealBackend next(env(v3), HttpAgent(), memory);
  EXPECT_EQ(next.fetch("a"), std::nullopt);
  EXPECT_EQ(bodies(v3), (std::vector<std::string>{
                            R"(SELECT body FROM type::thing("doc_node", "a");)",
                            R"(SELECT body FROM type::record("doc_node", "a");)",
                            R"(UPSERT type::record("doc_node", "a") CONTENT {"title":"a.md","body":"A","source":"/a.md","ingested_by":"tavro-rag"};)",
                            R"(SELECT body FROM type::record("doc_node", "b");)",
                            R"(UPSERT type::record("doc_node", "b") CONTENT {"title":"b.md","body":"B","source":"/b.md","ingested_by":"tavro-rag"};)",
                            R"(SELECT meta::id(id) AS id, title, body FROM type::record("doc_node", "a");)"}));
  // A search costs nothing to learn: both versions read its text.
  SurrealBackend fresh(env(v3), HttpAgent());
  EXPECT_TRUE(fresh.search("q", 8).has_value());
  EXPECT_EQ(v3.requests().size(), 7u);
}

// A 2.x parser quotes the line it failed on, so a caller's id can put any
// words into a 400's body; only a 3.x parser's own message teaches 3.x.
TEST(Surreal, WordsInAQuotedIdTeachNoDialect) {
  testing::FakeServer server([](const testing::FakeRequest& r) {
    if (r.body.find("\\u0000") != std::string::npos) {
      return testing::FakeResponse{
          400, R"({"code":400,"details":"Request problems dectected","description":"There is a problem with your )"
               R"(request. Refer to the documentation for further information.","information":"Parse error: Null )"
               R"(bytes are not allowed in strings\n --> [1:70]\n  |\n1 | ...type::thing(\"doc_node\", \"a\\u0000 )"
               R"(\"information\":\"Parse error: Invalid function/constant path, did you maybe mean `type::record`\")\n"})"};
    }
    return testing::FakeResponse{200, kOk};
  });
  SurrealBackend b(RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}})), HttpAgent());
  std::string id = std::string("a\0", 2) + R"( "information":"Parse error: Invalid function/constant path, did you maybe mean `type::record`)";
  EXPECT_TRUE(b.fetch(id).error().display().starts_with("protocol error: HTTP 400: ")) << b.fetch(id).error().display();
  EXPECT_EQ(b.fetch("a"), std::nullopt);
  EXPECT_EQ(bodies(server).back(), R"(SELECT meta::id(id) AS id, title, body FROM type::thing("doc_node", "a");)");
}

// A 2.x server's refusal of 3.x's any-word operator, as it writes it: the
// engine's parse error after the server's own words, with its version
// header unless the server runs with --no-identification-headers.
testing::FakeResponse v2_refusal(bool identified) {
  testing::FakeResponse refusal{
      400, R"({"code":400,"details":"Request problems detected","description":"There is a problem with your )"
           R"(request. Refer to the documentation for further information.","information":"There was a problem )"
           R"(with the database: Parse error: Unexpected token `,`, expected @\n --> [1:31]\n  |\n1 | SELECT * )"
           R"(FROM t WHERE title @1,OR@ \"x\";\n  |                               ^ \n"})"};
  if (identified) refusal.extra_headers = {"Server: SurrealDB", "Surreal-Version: surrealdb-2.6.0"};
  return refusal;
}

// Which line a server speaks is learnt from its version header when it
// writes one, else from its parser's refusal, whatever words surround it;
// a 3.x server's own 400 teaches nothing.
TEST(Surreal, TheWordsDialectIsLearntFromTheHeaderOrTheRefusal) {
  const std::string hit = R"([{"result":[{"id":"k","title":"t","body":"restore"}],"status":"OK"}])";
  struct Case {
    std::string name;
    testing::FakeResponse refusal;  // the answer to the 3.x form
    std::size_t requests;           // sent by the first search
    std::string result;             // the hit's key, or the warning
  };
  testing::FakeResponse reworded{400, R"({"code":400,"information":"Oops: token `,` not expected here"})"};
  reworded.extra_headers = {"Surreal-Version: surrealdb-2.7.1"};
  testing::FakeResponse v3_own{400, R"({"code":400,"information":"Parse error: something else"})"};
  v3_own.extra_headers = {"surreal-version: surrealdb/3.0.2"};
  const Case cases[] = {
      {"2.x with its header", v2_refusal(true), 2, "k"},
      {"2.x without identification headers", v2_refusal(false), 2, "k"},
      {"2.x in other words, named by its header", reworded, 2, "k"},
      {"3.x refusing for its own reasons", v3_own, 1,
       R"(protocol error: HTTP 400: {"code":400,"information":"Parse error: something else"})"},
      {"no header and no parse error", {400, "Bad request"}, 1, "protocol error: HTTP 400: Bad request"},
  };
  for (const Case& c : cases) {
    testing::FakeServer server([&](const testing::FakeRequest& r) {
      return r.body.find("@1,OR@") != std::string::npos ? c.refusal : testing::FakeResponse{200, hit};
    });
    RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}}));
    cfg.match = MatchMode::Words;
    auto memory = std::make_shared<SurrealDialectMemory>();
    SurrealBackend b(cfg, HttpAgent(), memory);
    auto hits = b.search("restore", 8);
    EXPECT_EQ(hits ? hits->at(0).id : hits.error().display(), c.result) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    if (c.result == "k") {
      EXPECT_EQ(memory->dialect(server.url()), SurrealDialect::V2) << c.name;
      ASSERT_TRUE(b.search("restore", 8).has_value());  // learnt: the 2.x form at once
      EXPECT_EQ(server.requests().size(), c.requests + 1) << c.name;
    } else {
      EXPECT_NE(memory->dialect(server.url()), SurrealDialect::V2) << c.name;
    }
  }
}

// The words mode's texts: only the query's words reach a string literal,
// the table is a quoted identifier, and each dialect gets its own form. A
// 2.x server's refusal of the any-word operator teaches the dialect once.
TEST(Surreal, WordsTextsAndTheDialectA2xParserTeaches) {
  testing::FakeServer server([](const testing::FakeRequest& r) {
    if (r.body.find("@1,OR@") != std::string::npos) return v2_refusal(false);
    return testing::FakeResponse{200, R"([{"result":[{"id":"k","title":"t","body":"the restore was tested"}],"status":"OK"}])"};
  });
  RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}, {"SURREAL_TABLE", "d`o\\c"}}));
  cfg.match = MatchMode::Words;
  SurrealBackend b(cfg, HttpAgent());
  const std::string v2 =
      R"(SELECT meta::id(id) AS id, title, body, search::score(1) * 0.5 + search::score(2) + search::score(3) * 0.5 + )"
      R"(search::score(4) AS score FROM `d\`o\\c` WHERE title @1@ "restore" OR body @2@ "restore" OR title @3@ )"
      R"("tested" OR body @4@ "tested" ORDER BY score DESC LIMIT 5;)";
  for (int run = 0; run < 2; ++run) {
    auto hits = b.search("How is the \"restore\"` tested?", 5);
    ASSERT_TRUE(hits.has_value()) << hits.error().display();
    EXPECT_EQ(*hits, (std::vector<RawHit>{{"k", "t", "the restore was tested"}}));
  }
  EXPECT_EQ(bodies(server), (std::vector<std::string>{
                                R"(SELECT meta::id(id) AS id, title, body, search::score(1) * 0.5 + search::score(2) )"
                                R"(AS score FROM `d\`o\\c` WHERE title @1,OR@ "restore tested" OR body @2,OR@ )"
                                R"("restore tested" ORDER BY score DESC LIMIT 5;)",
                                v2, v2}));
  EXPECT_EQ(SurrealSql(cfg).words_index(SurrealDialect::V2),
            "DEFINE ANALYZER IF NOT EXISTS tavro_words TOKENIZERS blank, punct FILTERS lowercase, ascii, snowball(english); "
            "DEFINE INDEX IF NOT EXISTS tavro_title_words ON `d\\`o\\\\c` FIELDS title SEARCH ANALYZER tavro_words BM25 "
            "CONCURRENTLY; "
            "DEFINE INDEX IF NOT EXISTS tavro_body_words ON `d\\`o\\\\c` FIELDS body SEARCH ANALYZER tavro_words BM25 "
            "CONCURRENTLY;");
}

// A 3.x server answers a words search of a table without a full-text index
// with no rows, so an empty answer is checked; when the check itself fails,
// the warning says so and why, never "no results".
TEST(Surreal, AFailedIndexCheckIsAWarningNotNothingFound) {
  const std::string prefix =
      "a words search of SurrealDB table \"doc_node\" found nothing, and checking that the table has a full-text "
      "index failed: ";
  struct Case {
    std::string name;
    testing::FakeResponse info;  // the answer to INFO FOR TABLE
    std::string warning;         // after the prefix; "..." ends a prefix of it
  };
  testing::FakeResponse hang;
  hang.mode = testing::FakeResponse::Mode::Hang;
  const Case cases[] = {
      {"HTTP 500", {500, "boom"}, "protocol error: " + prefix + "HTTP 500: boom"},
      {"not UTF-8", {200, "[{\"result\":\"\xff\",\"status\":\"OK\"}]"}, "protocol error: " + prefix + "bad JSON from SurrealDB: ..."},
      {"cut off", {200, R"([{"result":{"indexes":{"a")"}, "protocol error: " + prefix + "bad JSON from SurrealDB: ..."},
      {"a hang", hang, "unreachable: " + prefix + "URL/sql: Network Error: Operation timed out with 0 bytes received"},
      {"a failed statement", {200, R"([{"result":"IAM error: Not enough permissions","status":"ERR"}])"},
       "protocol error: " + prefix + "SurrealDB statement failed: \"IAM error: Not enough permissions\""},
      {"no index list", {200, R"([{"result":{},"status":"OK"}])"}, "protocol error: " + prefix + "its answer lists no indexes"},
      {"no body index", {200, R"([{"result":{"indexes":{"t":"DEFINE INDEX t ON doc_node FIELDS title FULLTEXT"}},"status":"OK"}])"},
       "not configured: SurrealDB table \"doc_node\" has no full-text index, which a words search needs: ..."},
  };
  for (const Case& c : cases) {
    testing::FakeServer server([&](const testing::FakeRequest& r) {
      if (r.body.starts_with("INFO FOR TABLE")) return c.info;
      testing::FakeResponse empty{200, R"([{"result":[],"status":"OK"}])"};
      empty.extra_headers = {"Surreal-Version: surrealdb-3.0.2"};
      return empty;
    });
    RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_URL", server.url()}}));
    cfg.match = MatchMode::Words;
    SurrealBackend b(cfg, HttpAgent({.deadline = std::chrono::milliseconds(300)}));
    auto hits = b.search("restore", 8);
    ASSERT_FALSE(hits.has_value()) << c.name;
    std::string warning = c.warning;
    if (auto at = warning.find("URL"); at != std::string::npos) warning.replace(at, 3, server.url());
    if (warning.ends_with("...")) {
      warning.resize(warning.size() - 3);
      EXPECT_TRUE(hits.error().display().starts_with(warning)) << c.name << ": " << hits.error().display();
    } else {
      EXPECT_EQ(hits.error().display(), warning) << c.name;
    }
  }
}

TEST(Surreal, NothingStoredYetReadsAsNoDocuments) {
  // What a 3.x server says of a read where nothing was ever written.
  struct Case {
    std::string said;
    bool nothing;  // read as no documents, or a warning
  };
  const Case cases[] = {
      {"There was a problem with the key-value store: Couldn't write to a read only transaction", true},
      {"The namespace 'n s' does not exist", true},
      {"The database 'd`b' does not exist", true},
      {"The table 'doc_node' does not exist", true},
      {"The table 'other' does not exist", false},
      {"The namespace 'other' does not exist", false},
      {"IAM error: Not enough permissions to perform this action", false},
  };
  for (const Case& c : cases) {
    auto server = dialect_server(true, [&](const std::string&) {
      return R"([{"kind":"NotFound","result":)" + json_str(c.said) + R"(,"status":"ERR","time":"1ms","type":null}])";
    });
    SurrealBackend b(RagConfig::from_env(testing::fake_env(
                         {{"SURREAL_URL", server.url()}, {"SURREAL_NS", "n s"}, {"SURREAL_DB", "d`b"}})),
                     HttpAgent());
    auto hits = b.search("q", 8);
    auto fetched = b.fetch("a");
    if (c.nothing) {
      EXPECT_EQ(hits, std::vector<RawHit>{}) << c.said;
      EXPECT_EQ(fetched, std::nullopt) << c.said;
    } else {
      EXPECT_EQ(hits.error().display(), "protocol error: SurrealDB statement failed: " + json_str(c.said));
      EXPECT_EQ(fetched.error(), hits.error());
    }
  }
}

TEST(Surreal, IngestMakesTheNamespaceAndDatabaseA3xServerLacks) {
  struct Case {
    std::string lookup_said;   // the look-up's failure
    std::string define_answer; // the answer to the definitions, when sent
    std::string outcome;       // outcome or warning
    std::size_t requests;  // the look-up twice (to learn the dialect), then the rest
  };
  const std::string refused =
      R"([{"kind":"NotAllowed","result":"IAM error: Not enough permissions to perform this action","status":"ERR","time":"1ms","type":null},)"
      R"({"kind":"NotAllowed","result":"IAM error: Not enough permissions to perform this action","status":"ERR","time":"1ms","type":null}])";
  const Case cases[] = {
      {"There was a problem with the key-value store: Couldn't write to a read only transaction", kOk, "created", 4},
      {"The database 'd`b' does not exist", kOk, "created", 4},
      {"The table 'doc_node' does not exist", kOk, "created", 3},  // an UPSERT makes the table
      {"There was a problem with the key-value store: Couldn't write to a read only transaction", refused,
       "protocol error: SurrealDB statement failed: \"IAM error: Not enough permissions to perform this action\" "
       "(while creating namespace \"n s\" and database \"d`b\", which do not exist yet)",
       3},
  };
  for (const Case& c : cases) {
    auto server = dialect_server(true, [&](const std::string& sql) -> std::string {
      if (sql.starts_with("SELECT")) {
        return R"([{"result":)" + json_str(c.lookup_said) + R"(,"status":"ERR","time":"1ms","type":null}])";
      }
      return sql.starts_with("DEFINE") ? c.define_answer : kOk;
    });
    // Blanks around a header's value are not part of it: the names defined
    // are those the server read.
    SurrealBackend b(RagConfig::from_env(testing::fake_env(
                         {{"SURREAL_URL", server.url()}, {"SURREAL_NS", " n s"}, {"SURREAL_DB", "d`b  "}})),
                     HttpAgent());
    auto got = b.ingest(Document{"a", "a.md", "A", "/a.md"});
    EXPECT_EQ(got ? std::string(name(*got)) : got.error().display(), c.outcome) << c.lookup_said;
    auto sent = bodies(server);
    ASSERT_EQ(sent.size(), c.requests) << c.lookup_said;
    if (c.requests == 4 || !got) {
      EXPECT_EQ(sent[2], "DEFINE NAMESPACE IF NOT EXISTS `n s`; DEFINE DATABASE IF NOT EXISTS `d\\`b`;");
    }
  }
}

TEST(Surreal, EveryStatementOfADefinitionMustRunAndOneThatMayBeRetriedIs) {
  const std::string retry =
      R"({"result":"There was a problem with the key-value store: This transaction can be retried","status":"ERR"})";
  const std::string ok = R"({"result":null,"status":"OK"})";
  struct Case {
    std::string name;
    std::vector<std::string> define_answers;  // in turn; the last one stays
    std::string outcome;                      // outcome or warning
    std::size_t defines;                      // definition requests sent
  };
  const Case cases[] = {
      {"the first of two may be retried", {"[" + retry + "," + ok + "]", "[" + ok + "," + ok + "]"}, "created", 2},
      {"the first of two failed",
       {R"([{"result":"no","status":"ERR"},)" + ok + "]"},
       "protocol error: SurrealDB statement failed: \"no\" (while creating namespace \"n\" and database \"d\", "
       "which do not exist yet)",
       1},
      {"always to be retried", {"[" + ok + "," + retry + "]"},
       "protocol error: SurrealDB statement failed: \"There was a problem with the key-value store: This transaction "
       "can be retried\" (while creating namespace \"n\" and database \"d\", which do not exist yet)",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t defines = 0;
    auto server = dialect_server(true, [&](const std::string& sql) -> std::string {
      if (sql.starts_with("SELECT")) {
        return R"([{"result":"The database 'd' does not exist","status":"ERR"}])";
      }
      if (!sql.starts_with("DEFINE")) return kOk;
      return c.define_answers[std::min(defines++, c.define_answers.size() - 1)];
    });
    SurrealBackend b(RagConfig::from_env(testing::fake_env(
                         {{"SURREAL_URL", server.url()}, {"SURREAL_NS", "n"}, {"SURREAL_DB", "d"}})),
                     HttpAgent());
    auto got = b.ingest(Document{"a", "a.md", "A", "/a.md"});
    EXPECT_EQ(got ? std::string(name(*got)) : got.error().display(), c.outcome);
    EXPECT_EQ(defines, c.defines);
  }
}

TEST(Surreal, A2xServerGetsNoNulItCannotStore) {
  Document nul{"a", "a.md", std::string("x\0y", 3), "/a.md"};
  auto v2 = dialect_server(false, [](const std::string&) { return kOk; });
  SurrealBackend old_server(RagConfig::from_env(testing::fake_env({{"SURREAL_URL", v2.url()}})), HttpAgent());
  EXPECT_EQ(old_server.ingest(nul).error().display(),
            "ingest unsupported: SurrealDB 2.x cannot store the NUL character (U+0000) that this document holds; "
            "SurrealDB 3.x can");
  EXPECT_EQ(v2.requests().size(), 1u);  // the look-up alone

  auto v3 = dialect_server(true, [](const std::string&) { return kOk; });
  SurrealBackend new_server(RagConfig::from_env(testing::fake_env({{"SURREAL_URL", v3.url()}})), HttpAgent());
  EXPECT_EQ(new_server.ingest(nul), IngestOutcome::Created);
  EXPECT_NE(bodies(v3).back().find(R"("body":"x\u0000y")"), std::string::npos) << bodies(v3).back();
}

}  // namespace
}  // namespace tavro
