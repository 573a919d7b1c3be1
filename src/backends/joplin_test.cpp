/*
 * Runs the Joplin backend against a fake HTTP server whose handler plays Joplin, then checks the
 * results, the exact request targets in order and the error texts. joplin() builds a backend in
 * the default phrase mode and words_joplin() one in the words mode, while any_word_notes() and
 * search_answer() make the pages that the words tests serve. doc() supplies the note for most
 * ingest tests, where a look-up by GET decides between POST, PUT and no write. A few tests hand
 * JSON text straight to the parsing functions, with no server. Handlers share local variables with
 * their test by reference, so a test changes the fake's state between calls by assigning to them.
 */
#include "backends/joplin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include <atomic>
#include <functional>

#include "text/json_write.h"
#include "support/fake_server.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::fake_env;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeServer;

// The given url replaces any JOPLIN_URL in vars, while a JOPLIN_TOKEN in vars is kept. Other
// settings, such as a notebook id, pass through unchanged.
JoplinBackend joplin(const std::string& url, std::map<std::string, std::string> vars = {}) {
  vars["JOPLIN_URL"] = url;
  // The default token holds an ampersand and a space, so a target shows whether it was
  // percent-encoded: it must appear as t%26k%20n. Sent raw, the ampersand would end the token
  // parameter after "t".
  if (!vars.contains("JOPLIN_TOKEN")) vars["JOPLIN_TOKEN"] = "t&k n";
  return JoplinBackend(RagConfig::from_env(fake_env(vars)), HttpAgent());
}

TEST(Joplin, NoTokenNoRequest) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  // Built by hand because joplin() would fill in a token.
  JoplinBackend b(RagConfig::from_env(fake_env({{"JOPLIN_URL", server.url()}})), HttpAgent());
  const std::string expected =
      "not configured: no Joplin API token (set JOPLIN_TOKEN or enable the Joplin Web Clipper service)";
  EXPECT_EQ(b.search("q", 8).error().display(), expected);
  EXPECT_EQ(b.ingest(Document{}).error().display(), expected);
  // The server would have answered 200, so the empty request list is what proves that both calls
  // stopped before the network.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Joplin, SearchRequestAndItems) {
  FakeServer server([](const FakeRequest&) {
    // One complete item, one whose id is a number and whose title is null, and one with a body
    // alone. The run of two spaces in the first body is there to be collapsed.
    return FakeResponse{200, R"({"items":[{"id":"n1","title":"Plan","body":"the Meeting  notes"},
                                          {"id":7,"title":null},{"body":"x"}],"has_more":true})"};
  });
  auto hits = joplin(server.url()).search("meeting notes & more?", 5);
  ASSERT_TRUE(hits.has_value()) << hits.error().display();
  // Three items in, three hits out: a missing member or one of the wrong type becomes an empty
  // string and does not drop the item.
  EXPECT_EQ(*hits, (std::vector<RawHit>{{"n1", "Plan", "the Meeting notes"}, {"", "", ""}, {"", "", "x"}}));
  // The answer said has_more, yet a search takes a single page and does not follow it.
  ASSERT_EQ(server.requests().size(), 1u);
  // In the query a space becomes %20, the ampersand %26 and the question mark %3F; the commas of
  // the fixed field list stay as they are.
  EXPECT_EQ(server.requests()[0].target,
            "/search?query=meeting%20notes%20%26%20more%3F&fields=id,title,body&limit=5&token=t%26k%20n");

  // Valid JSON without an items array (no such member, an object in its place, an array as the
  // root) means no hits, not an error.
  for (const char* odd : {"{}", R"({"items": {}})", "[1]"}) {
    FakeServer s([odd](const FakeRequest&) { return FakeResponse{200, odd}; });
    auto none = joplin(s.url()).search("q", 8);
    ASSERT_TRUE(none.has_value()) << odd;
    EXPECT_TRUE(none->empty());
  }
}

TEST(Joplin, SearchAsksForAtMostOnePageOfAHundred) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, R"({"items":[]})"}; });
  // The values sit on both sides of the cap: 100 passes unchanged and 101 is cut to 100. The
  // largest 64-bit value shows that the cap holds without wrapping round.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {1, "1"}, {100, "100"}, {101, "100"}, {1000, "100"}, {UINT64_MAX, "100"}};
  for (const auto& [limit, sent] : cases) {
    ASSERT_TRUE(joplin(server.url()).search("q", limit).has_value()) << limit;
    // The server is shared by the whole loop, so the latest request is the one that belongs to
    // this case.
    EXPECT_EQ(server.requests().back().target, "/search?query=q&fields=id,title,body&limit=" + sent + "&token=t%26k%20n");
  }
}

TEST(Joplin, SearchFailures) {
  FakeServer denied([](const FakeRequest&) { return FakeResponse{403, R"({"error":"Invalid \"token\" parameter"})"}; });
  EXPECT_EQ(joplin(denied.url()).search("q", 8).error().display(),
            R"(protocol error: HTTP 403: {"error":"Invalid \"token\" parameter"})");
  // A good status with a body that stops inside the array. Just the start of the message is
  // compared, since simdjson's own wording and the position follow it.
  FakeServer garbage([](const FakeRequest&) { return FakeResponse{200, "{\"items\": ["}; });
  EXPECT_TRUE(joplin(garbage.url()).search("q", 8).error().display().starts_with(
      "protocol error: bad JSON from Joplin: Failed to read JSON: "));
  // Expects nothing to listen on port 1, so the connection is refused. The error names the URL up
  // to its path: the query string is left out because it carries both the search words and the
  // token, which the next checks look for.
  auto refused = joplin("http://127.0.0.1:1").search("secret query", 8);
  EXPECT_TRUE(refused.error().display().starts_with("unreachable: http://127.0.0.1:1/search: Connection Failed: "));
  EXPECT_EQ(refused.error().display().find("secret"), std::string::npos);
  EXPECT_EQ(refused.error().display().find("t%26k"), std::string::npos);
}

// A search answer holding `notes` ({id, title, body} each).
std::string search_answer(const std::vector<RawHit>& notes) {
  std::string items;
  for (const RawHit& n : notes) {
    if (!items.empty()) items.push_back(',');
    // json_str() supplies the quotes as well as the escaping, so none are written around the
    // values here. The note's body travels in the snippet field of RawHit.
    items += "{\"id\":" + json_str(n.id) + ",\"title\":" + json_str(n.title) + ",\"body\":" + json_str(n.snippet) + "}";
  }
  return R"({"items":[)" + items + R"(],"has_more":false})";
}

// Notes an any-word search finds: "a0" holds the rare word "beta", the
// others the common word "alpha", each body padded to `pad` bytes; when
// `titled`, each title holds the note's word too.
std::vector<RawHit> any_word_notes(std::size_t count, std::size_t pad = 0, bool titled = false) {
  std::vector<RawHit> notes;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = "a" + std::to_string(i);
    // With a hundred notes, "beta" is in one and "alpha" in 99. BM25 gives a rare word more
    // weight, so a0 should outrank the others although it is just as short.
    std::string word = i == 0 ? "beta" : "alpha";
    // With no padding the body ends in a space, as in "beta gamma ", while the snippet expected
    // later is "beta gamma": the ends are trimmed too.
    std::string body = word + (i == 0 ? " gamma " : " text ") + std::string(pad, 'x');
    notes.push_back({id, titled ? id + " " + word : id, body});
  }
  return notes;
}

// The fake servers return this note for the plain query alone, so its id among the hits shows that
// the second kind of search was made and merged in.
const RawHit kEveryWord{"every", "every", "the alpha and the beta"};

JoplinBackend words_joplin(const std::string& url, HttpSettings http = {}) {
  RagConfig cfg = RagConfig::from_env(fake_env({{"JOPLIN_URL", url}, {"JOPLIN_TOKEN", "t&k n"}}));
  // The mode is set on the finished configuration, so these tests do not depend on how the
  // environment spells it.
  cfg.match = MatchMode::Words;
  return JoplinBackend(cfg, HttpAgent(http));
}

TEST(Joplin, WordsAreFoundByJoplinAndRankedByBm25) {
  // The encoded prefix is "any:1", Joplin's switch for matching any word. From "the Alpha, beta?"
  // the word "the" and the punctuation are dropped but the capital stays. The limit is 100
  // although three hits are wanted, to give the ranking more candidates.
  const std::string any = "/search?query=any%3A1%20Alpha%20beta&fields=id,title,body&limit=100&token=t%26k%20n";
  // The plain query asks for no more notes than the caller keeps, here 3.
  const std::string every = "/search?query=Alpha%20beta&fields=id,title,body&limit=3&token=t%26k%20n";
  struct Case {
    std::string name, query;
    std::size_t found;  // notes holding any word
    bool titled;
    std::vector<std::string> targets, best_first;
    std::string first_snippet;
  };
  // A second request is expected in the first case alone, where the page is full, the titles match
  // and there are two words. Changing any one of these, as the later cases do, leaves one request.
  // In the last case a1 and a2 lack "beta" but still fill the remaining places in the order
  // served.
  const Case cases[] = {
      // A full page of title matches may have cut off notes holding every
      // word: Joplin's plain search finds them, and they go first.
      {"a full page of title matches", "the Alpha, beta?", 100, true, {any, every}, {"every", "a0", "a1"},
       "the alpha and the beta"},
      {"a full page past the title matches", "the Alpha, beta?", 100, false, {any}, {"a0", "a1", "a2"}, "beta gamma"},
      {"every note with a word", "the Alpha, beta?", 3, true, {any}, {"a0", "a1", "a2"}, "beta gamma"},
      {"one word", "beta", 100, true,
       {"/search?query=any%3A1%20beta&fields=id,title,body&limit=100&token=t%26k%20n"}, {"a0", "a1", "a2"},
       "beta gamma"},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest& r) {
      if (r.target.starts_with("/search?query=any")) {
        return FakeResponse{200, search_answer(any_word_notes(c.found, 0, c.titled))};
      }
      return FakeResponse{200, search_answer({kEveryWord})};
    });
    auto hits = words_joplin(server.url()).search(c.query, 3);
    ASSERT_TRUE(hits.has_value()) << c.name << ": " << hits.error().display();
    std::vector<std::string> ids, targets;
    for (const RawHit& h : *hits) ids.push_back(h.id);
    // Targets are collected in order of arrival, so the comparison also fails on an extra request
    // or on the plain query going first.
    for (const FakeRequest& r : server.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets) << c.name;
    EXPECT_EQ(ids, c.best_first) << c.name;
    EXPECT_EQ((*hits)[0].snippet, c.first_snippet) << c.name;
  }
}

TEST(Joplin, WordsCandidatesOverTheCeilingAreFewerOrNone) {
  // The any-word page of a hundred notes passes the agent's ceiling; the
  // page of as many notes as are kept fits, or does not either.
  struct Case {
    std::string name;
    std::size_t fewer_pad;
    std::vector<std::string> best_first;
  };
  // The first page holds over 100,000 bytes against a ceiling of 65,536. The retry for 3 notes is
  // small without padding, but passes 120,000 bytes with 40,000 each, which leaves the plain query
  // as the sole source of hits.
  const Case cases[] = {{"fewer", 0, {"every", "a0", "a1"}}, {"none", 40000, {"every"}}};
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest& r) {
      // Must be tested before the prefix below, which the retry with limit=3 shares; the other way
      // round both any-word requests would get the small page.
      if (r.target.find("limit=100") != std::string::npos) {
        return FakeResponse{200, search_answer(any_word_notes(100, 1000))};
      }
      if (r.target.starts_with("/search?query=any")) {
        // Three titled notes for a limit of 3 make a full page of title matches again, so the
        // plain query follows in the "fewer" case too.
        return FakeResponse{200, search_answer(any_word_notes(3, c.fewer_pad, true))};
      }
      return FakeResponse{200, search_answer({kEveryWord})};
    });
    HttpSettings small;
    small.max_answer = 64 * 1024;
    auto hits = words_joplin(server.url(), small).search("alpha beta", 3);
    ASSERT_TRUE(hits.has_value()) << c.name << ": " << hits.error().display();
    std::vector<std::string> ids, asked;
    for (const RawHit& h : *hits) ids.push_back(h.id);
    // Cut before the token, which is the last parameter, to keep the expected targets short.
    for (const FakeRequest& r : server.requests()) asked.push_back(r.target.substr(0, r.target.find("&token")));
    EXPECT_EQ(ids, c.best_first) << c.name;
    // Both cases make the same three requests, so an answer over the ceiling is not fatal: the
    // search goes on with what the other requests bring.
    EXPECT_EQ(asked, (std::vector<std::string>{"/search?query=any%3A1%20alpha%20beta&fields=id,title,body&limit=100",
                                               "/search?query=any%3A1%20alpha%20beta&fields=id,title,body&limit=3",
                                               "/search?query=alpha%20beta&fields=id,title,body&limit=3"}))
        << c.name;
  }
}

// Items that are no notes (no id to fetch them by) take no rank in the
// words mode: they are left out and counted in one warning. The phrase
// mode lists every item.
TEST(Joplin, WordsLeaveOutItemsThatAreNoNotes) {
  FakeServer server([](const FakeRequest&) {
    // Six of the eight items have no usable id: a string, a number, null, an object without an id,
    // one with an empty id and one with a numeric id. The last two items share the id n1.
    return FakeResponse{200, R"({"items":["x",7,null,{"title":"alpha"},{"id":"","body":"alpha"},{"id":5},)"
                             R"({"id":"n1","title":"t","body":"alpha beta"},{"id":"n1","title":"again"}]})"};
  });
  auto found = words_joplin(server.url()).search_hits("alpha", 8);
  ASSERT_TRUE(found.has_value()) << found.error().display();
  // The first n1 wins and the repeat is dropped. It is not counted in the warning: 8 items less 6
  // without an id less 1 repeat leaves 1 hit.
  EXPECT_EQ(found->hits, (std::vector<RawHit>{{"n1", "t", "alpha beta"}}));
  ASSERT_TRUE(found->notice.has_value());
  EXPECT_EQ(found->notice->display(), "protocol error: Joplin answered 6 search items that are not notes (no id); left out");
  EXPECT_EQ(joplin(server.url()).search("alpha", 8)->size(), 8u);
}

Document doc(std::string body) {
  // The last field is the path, which is sent to Joplin as source_url. Tests vary just the body,
  // so what ingest returns depends on the comparison with the stored body.
  return {"0123456789abcdef0123456789abcdef", "a.md", std::move(body), "/n/a.md"};
}

TEST(Joplin, MembersNobodyReadsNeverFailTheAnswer) {
  const std::string item = R"({"id":"n1","title":"Plan","body":"the notes"})";
  const RawHit hit{"n1", "Plan", "the notes"};
  struct Case {
    std::string answer;
    bool read;  // false: bad JSON
  };
  // The first three answers hold numbers that do not fit, such as 18446744073709551616, one more
  // than an unsigned 64-bit integer can hold. Converting a member that is not needed would turn
  // these good answers into failures.
  const Case cases[] = {
      {R"({"items":[)" + item + R"(],"n":18446744073709551616})", true},
      {R"({"n":-1e999999,"items":[)" + item + "]}", true},
      {R"({"items":[{"updated_time":123456789012345678901234567890,"id":"n1","x":[1.5e-99999],"title":"Plan",)"
       R"("body":"the notes"}]})",
       true},
      // Unread text that breaks the grammar between balanced brackets is skipped.
      {R"({"items":[)" + item + R"(],"n":tru})", true},
      {R"({"items":[)" + item + R"(],"n":[1 2 "\q"]})", true},
      // What is read is checked.
      {R"({"items":[{"id":tru}]})", false},
      {R"({"items":[{"id":"n\q"}]})", false},
      {R"({"items":[)" + item + "]} x", false},
      {R"({"items":[)" + item + "],}", false},
      {R"({"items":[)" + item, false},
  };
  for (const Case& c : cases) {
    JsonDoc answer;
    // This must succeed for the broken answers as well: the text is parsed on demand, so their
    // faults come to light when parse_joplin_search() walks to them.
    ASSERT_FALSE(read_json(answer, c.answer)) << c.answer;
    auto hits = parse_joplin_search(answer, "notes", 8);
    if (c.read) {
      ASSERT_TRUE(hits.has_value()) << c.answer << ": " << hits.error().display();
      EXPECT_EQ(*hits, std::vector<RawHit>{hit}) << c.answer;
    } else {
      ASSERT_FALSE(hits.has_value()) << c.answer;
      EXPECT_TRUE(hits.error().display().starts_with("protocol error: bad JSON from Joplin: Failed to read JSON: "))
          << hits.error().display();
    }
  }
  // Through the wire, search and the ingest look-up alike.
  FakeServer server([&](const FakeRequest& r) {
    if (r.method == "GET" && r.target.starts_with("/notes/")) {
      // The look-up answer has an oversized updated_time ahead of the body, so ingest has to pass
      // over it to find "v1" and report the note as unchanged.
      return FakeResponse{200, R"({"id":"x","updated_time":18446744073709551616,"body":"v1"})"};
    }
    return FakeResponse{200, R"({"items":[)" + item + R"(],"n":18446744073709551616})"};
  });
  EXPECT_EQ(joplin(server.url()).search("notes", 8), std::vector<RawHit>{hit});
  EXPECT_EQ(joplin(server.url()).ingest(doc("v1")), IngestOutcome::Unchanged);
}

TEST(Joplin, ItemsPastWhatCanBeKeptAreLeftUnread) {
  std::string items;
  // Makes n0 to n149 with a comma after each, so that the broken literal added below becomes the
  // 151st element.
  for (int i = 0; i < 150; ++i) items += R"({"id":"n)" + std::to_string(i) + R"("},)";
  const std::string answer = R"({"items":[)" + items + R"(tru],"has_more":true})";
  // A search asks Joplin for one page of at most a hundred items.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{1, 1}, {8, 8}, {100, 100}, {1000, 100}};
  for (auto [limit, kept] : cases) {
    JsonDoc doc;
    ASSERT_FALSE(read_json(doc, answer));
    auto hits = parse_joplin_search(doc, "q", limit);
    ASSERT_TRUE(hits.has_value()) << limit;
    ASSERT_EQ(hits->size(), kept);
    // Ids count from zero, so 100 kept items end with n99. Reading on to the end would have met
    // the broken element and failed the whole answer.
    EXPECT_EQ(hits->back().id, "n" + std::to_string(kept - 1));
  }
  // Long member names are decoded once, within the parser's buffer.
  const std::string k(1000, 'k');
  JsonDoc note;
  // The same 1000-character name stands before and after "body", so the reader has to get past it
  // to reach the value and meets it again afterwards.
  ASSERT_FALSE(read_json(note, R"({")" + k + R"(":1,"body":"b",")" + k + R"(":2})"));
  EXPECT_EQ(joplin_note_body(note).value(), "b");
}

TEST(Joplin, AUrlWithControlCharactersIsNeverSent) {
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  const std::string expected =
      "not configured: JOPLIN_URL (or JOPLIN_PORT) must not contain control characters such as line breaks";
  // The line break arrives once through the URL and once through the port, which goes into the
  // default URL. Put into a request as it is, it would start a header line of its own.
  for (auto vars : std::vector<std::map<std::string, std::string>>{
           {{"JOPLIN_URL", server.url() + "\r\nX-Injected: 1"}},
           {{"JOPLIN_PORT", std::to_string(server.port()) + "/\nX: 1"}},
       }) {
    // With a token set, the missing-token error cannot be the one that answers.
    vars["JOPLIN_TOKEN"] = "t";
    JoplinBackend b(RagConfig::from_env(fake_env(vars)), HttpAgent());
    EXPECT_EQ(b.search("q", 8).error().display(), expected);
    EXPECT_EQ(b.ingest(Document{"id", "t", "b", "/p"}).error().display(), expected);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Joplin, APortThatIsNotANumberIsNeverSent) {
  // "1@host:port" would make the default URL's authority another host's.
  FakeServer server([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  // In a URL the text before the @ is user information, so the first value would send the request
  // to this very server, where it would be recorded. The others are a number with a letter after
  // it and one above 65535, the highest port.
  for (std::string port : {"1@127.0.0.1:" + std::to_string(server.port()), std::string("80a"), std::string("123456")}) {
    JoplinBackend b(RagConfig::from_env(fake_env({{"JOPLIN_PORT", port}, {"JOPLIN_TOKEN", "t"}})), HttpAgent());
    EXPECT_EQ(b.search("q", 8).error().display(), "not configured: JOPLIN_PORT must be a port number such as 41184")
        << port;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Joplin, ARedirectedWriteStaysAWrite) {
  // A front that redirects every request: libcurl would turn the POST that
  // creates the note into a GET, which Joplin answers with a listing.
  std::string created;
  FakeServer server([&](const FakeRequest& r) {
    // A request is redirected once: the new target keeps the old path and query behind /real,
    // which this test then lets through.
    if (!r.target.starts_with("/real")) {
      FakeResponse moved{301, ""};
      moved.extra_headers = {"Location: /real" + r.target};
      return moved;
    }
    // The slash after "notes" tells the look-up of one note from a request to /real/notes itself.
    // The 404 makes ingest go on to create the note.
    if (r.method == "GET" && r.target.starts_with("/real/notes/")) return FakeResponse{404, R"({"error":"Not Found"})"};
    if (r.method == "POST") created = r.body;
    // A POST turned into a GET would get this 200 as well and pass for a created note. That is why
    // the test also checks the body that arrived by POST.
    return FakeResponse{200, R"({"items":[],"has_more":false})"};
  });
  JoplinBackend b(RagConfig::from_env(fake_env({{"JOPLIN_URL", server.url()}, {"JOPLIN_TOKEN", "t"}})), HttpAgent());
  ASSERT_EQ(b.ingest(Document{"id1", "t", "the body", "/p"}), IngestOutcome::Created);
  EXPECT_NE(created.find("the body"), std::string::npos) << created;
}

TEST(Joplin, IngestCreatesUpdatesOrLeavesAlone) {
  std::string stored;
  bool exists = false;
  FakeServer server([&](const FakeRequest& r) {
    if (r.method == "GET") {
      if (!exists) return FakeResponse{404, R"({"error":"Not Found"})"};
      return FakeResponse{200, "{\"id\":\"x\",\"body\":" + json_str(stored) + "}"};
    }
    exists = true;
    // A write stores a text that matches no document here, so the test has to set the stored body
    // itself before the next ingest.
    stored = "changed-by-write";
    return FakeResponse{200, "{}"};
  });
  JoplinBackend b = joplin(server.url(), {{"JOPLIN_NOTEBOOK_ID", "nb1"}});
  EXPECT_EQ(b.ingest(doc("v1")), IngestOutcome::Created);
  stored = "v1";
  EXPECT_EQ(b.ingest(doc("v1")), IngestOutcome::Unchanged);
  EXPECT_EQ(b.ingest(doc("v2")), IngestOutcome::Updated);
  auto r = server.requests();
  // The first ingest makes a GET and a POST, the second a GET, the third a GET and a PUT.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].method + " " + r[0].target,
            "GET /notes/0123456789abcdef0123456789abcdef?fields=id,body,deleted_time&token=t%26k%20n");
  EXPECT_EQ(r[1].method + " " + r[1].target, "POST /notes?token=t%26k%20n");
  EXPECT_EQ(r[1].headers["content-type"], "application/json");
  // The comparison is byte for byte, so the order of the members counts. parent_id is there
  // because a notebook id was configured; without one it is left out, as a later test shows.
  EXPECT_EQ(r[1].body, R"({"id":"0123456789abcdef0123456789abcdef","title":"a.md","body":"v1",)"
                       R"("source_url":"/n/a.md","parent_id":"nb1"})");
  EXPECT_EQ(r[2].method, "GET");  // unchanged: the look-up only
  EXPECT_EQ(r[4].method + " " + r[4].target, "PUT /notes/0123456789abcdef0123456789abcdef?token=t%26k%20n");
}

TEST(Joplin, ABaseUrlEndingInASlashKeepsEveryPath) {
  std::atomic<bool> exists = false;
  FakeServer server([&](const FakeRequest& r) {
    if (r.method == "GET" && r.target.starts_with("/notes/") && !exists) return FakeResponse{404, "{}"};
    // One answer serves each kind of request: a search reads the empty items, a look-up reads the
    // body "old", which differs from "new" and so leads to an update.
    return FakeResponse{200, R"({"items":[],"body":"old"})"};
  });
  const std::string id = "0123456789abcdef0123456789abcdef", token = "token=t%26k%20n";
  std::vector<std::string> expected;
  for (std::string slashes : {"/", "///"}) {
    JoplinBackend b = joplin(server.url() + slashes);
    // Reset because the round before left it true, which would turn the creation into an update.
    exists = false;
    ASSERT_TRUE(b.search("q", 8).has_value());
    EXPECT_EQ(b.ingest(doc("new")), IngestOutcome::Created);
    exists = true;
    EXPECT_EQ(b.ingest(doc("new")), IngestOutcome::Updated);
    expected.insert(expected.end(), {"GET /search?query=q&fields=id,title,body&limit=8&" + token,
                                     "GET /notes/" + id + "?fields=id,body,deleted_time&" + token, "POST /notes?" + token,
                                     "GET /notes/" + id + "?fields=id,body,deleted_time&" + token, "PUT /notes/" + id + "?" + token});
  }
  std::vector<std::string> seen;
  for (const FakeRequest& r : server.requests()) seen.push_back(r.method + " " + r.target);
  // Ten requests, five for each base URL. Comparing full targets catches a doubled slash such as
  // //search as well as a lost one.
  EXPECT_EQ(seen, expected);
}

TEST(Joplin, IngestLookupWithoutBodyAndFailures) {
  FakeServer no_body([](const FakeRequest&) { return FakeResponse{200, R"({"id":"x"})"}; });
  // A look-up answer without a body counts as an empty body, so an empty document equals it and
  // nothing is written.
  EXPECT_EQ(joplin(no_body.url()).ingest(doc("")), IngestOutcome::Unchanged);
  EXPECT_EQ(JoplinBackend(RagConfig::from_env(fake_env({{"JOPLIN_TOKEN", "t"}})), HttpAgent()).note_json(doc("b")),
            R"({"id":"0123456789abcdef0123456789abcdef","title":"a.md","body":"b","source_url":"/n/a.md"})");
  // A 404 alone stands for a note that does not exist. Taking another failed look-up for that
  // would create a note that may already be there.
  for (int status : {401, 500}) {
    FakeServer failing([status](const FakeRequest&) { return FakeResponse{status, "nope"}; });
    auto got = joplin(failing.url()).ingest(doc("x"));
    EXPECT_EQ(got.error().display(), "protocol error: HTTP " + std::to_string(status) + ": nope");
    EXPECT_EQ(failing.requests().size(), 1u);  // nothing written
  }
}

TEST(Joplin, AWriteWhoseUnreadBodyBreaksOffIsStillDone) {
  // The write's status is good; what follows it is never read.
  struct Case {
    std::string name;
    std::function<FakeResponse()> written;
    bool exists;
  };
  auto broken = [] {
    FakeResponse r{200, "{\"id\":"};
    // Announces far more bytes than the few that are sent, so a client that insisted on the whole
    // body would report a failure.
    r.announced_length = 100000000000LL;
    return r;
  };
  auto endless = [] {
    FakeResponse r{200, "{"};
    r.mode = FakeResponse::Mode::Endless;
    return r;
  };
  const Case cases[] = {{"created, body cut", broken, false},
                        {"updated, body cut", broken, true},
                        {"created, body endless", endless, false}};
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest& r) {
      if (r.method == "GET") return c.exists ? FakeResponse{200, R"({"body":"old"})"} : FakeResponse{404, "{}"};
      return c.written();
    });
    HttpSettings small;
    // A ceiling of 1 MiB: taking in the endless body would run into it and turn a finished write
    // into an error.
    small.max_answer = 1024 * 1024;
    JoplinBackend b(RagConfig::from_env(fake_env({{"JOPLIN_URL", server.url()}, {"JOPLIN_TOKEN", "t"}})),
                    HttpAgent(small));
    auto got = b.ingest(doc("new"));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.exists ? IngestOutcome::Updated : IngestOutcome::Created) << c.name;
  }
  // A write that never got its headers is still a failure.
  FakeServer cut([](const FakeRequest& r) {
    if (r.method == "GET") return FakeResponse{404, "{}"};
    // The raw text lacks the blank line that ends the headers, so the answer is incomplete
    // although its status line says 200.
    FakeResponse raw{200, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"};
    raw.mode = FakeResponse::Mode::Raw;
    return raw;
  });
  auto failed = joplin(cut.url()).ingest(doc("new"));
  ASSERT_FALSE(failed.has_value());
  // The URL in the message stops at the path here too, so the token stays out of the text.
  EXPECT_TRUE(failed.error().display().starts_with("unreachable: " + cut.url() + "/notes: Network Error: "))
      << failed.error().display();
}

// What a prune may remove is listed in full or not at all: a listing that
// never ends is a warning, not a reason to remove anything.
TEST(Joplin, AListingWithoutAnEndRemovesNothing) {
  std::atomic<int> pages{0};
  FakeServer server([&](const FakeRequest&) {
    ++pages;
    // The note lies under the requested /n, so there would be something to list. The call must
    // still return an error and not the part gathered so far.
    return FakeResponse{200, R"({"items":[{"id":"a","source_url":"/n/a.md"}],"has_more":true})"};
  });
  auto listed = joplin(server.url()).stored_under({"/n"});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().display(), "protocol error: Joplin listed notes past 10000 pages of 100 without an end");
  // The limit is exact: the listing gives up after page 10000 without asking for another.
  EXPECT_EQ(pages.load(), 10000);
}

}  // namespace
}  // namespace tavro
