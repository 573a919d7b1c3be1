/*
 * Fixes the exact bytes that the renderers produce, in pretty and compact JSON and in text lines.
 * Most tests fill a report by hand, render it into captured streams and compare standard output
 * and standard error separately, which also checks what goes where. The sample search report is
 * shared by the pretty, text and compact tests, so a change to it must be carried into the
 * expected texts of all three.
 */
#include "commands/render.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavro {
namespace {

// Compares text rather than numbers, because "1" and "1.0" would be the same value but not the
// same output.
TEST(Render, ScoreNumberForm) {
  struct Case {
    double value;
    std::string text;
  };
  // The cases stand close to both limits of the plain form. 1e-5 is the smallest power of ten
  // written plain, and 1.0 / 100001.0, just below it, already takes an exponent; at the top 1e15
  // is plain and 1e16 is not. 1.0 / 100000.0 must give the same text as the literal 1e-5.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.0 / 6.0, "0.16666666666666666"},
      {0.25, "0.25"},
      {1e-5, "0.00001"},
      {1.0 / 100000.0, "0.00001"},
      {1.0 / 100001.0, "9.99990000099999e-6"},
      {1e-6, "1e-6"},
      {123.0, "123.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_score(c.value), c.text) << c.value;
}

SearchReport sample_report() {
  SearchReport r;
  r.query = "meeting notes";
  r.limit = 8;
  r.backends = {"surreal", "joplin"};
  // The snippets hold a quote, a backslash, a control byte and a tab, each of which JSON must
  // escape. The empty list at the end of each hit keeps "backends" out of the results.
  r.results = {
      {"joplin", "j1", "Plan", "say \"hi\" \\ \x01", 1.0, {}},
      {"surreal", "s1", "", "tab\there", 1.0, {}},
      {"joplin", "j2", "T", "x", 0.5, {}},
  };
  r.warnings = {{"vertex", "not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)"}};
  return r;
}

TEST(Render, SearchJsonLayout) {
  // The raw string needs the delimiter J because the warning's text contains a parenthesis
  // followed by a quote, which would end a plain raw string early. The line feed before the
  // closing delimiter is the one write_json appends.
  const char* expected = R"J({
  "query": "meeting notes",
  "limit": 8,
  "backends": [
    "surreal",
    "joplin"
  ],
  "results": [
    {
      "backend": "joplin",
      "id": "j1",
      "title": "Plan",
      "snippet": "say \"hi\" \\ \u0001",
      "score": 1.0
    },
    {
      "backend": "surreal",
      "id": "s1",
      "title": "",
      "snippet": "tab\there",
      "score": 1.0
    },
    {
      "backend": "joplin",
      "id": "j2",
      "title": "T",
      "snippet": "x",
      "score": 0.5
    }
  ],
  "warnings": [
    {
      "backend": "vertex",
      "message": "not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)"
    }
  ]
}
)J";
  // The capturing streams keep both outputs in memory, so each can be compared whole.
  Streams s = Streams::capture();
  render_search(sample_report(), true, s);
  EXPECT_EQ(s.captured_out(), expected);
  // In JSON mode the warnings are also lines on standard error.
  EXPECT_EQ(s.captured_err(), "warn[vertex]: not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)\n");
}

TEST(Render, EmptyJsonSearchHasEmptyArraysAndNoNoResultsLine) {
  SearchReport r;
  r.query = "q";
  r.limit = 3;
  Streams s = Streams::capture();
  // The JSON branch is taken before the results are looked at, so an empty list gives empty arrays
  // and standard error stays silent.
  render_search(r, true, s);
  EXPECT_EQ(s.captured_out(), "{\n  \"query\": \"q\",\n  \"limit\": 3,\n  \"backends\": [],\n  \"results\": [],\n"
                              "  \"warnings\": []\n}\n");
  EXPECT_EQ(s.captured_err(), "");
}

TEST(Render, SearchText) {
  Streams s = Streams::capture();
  render_search(sample_report(), false, s);
  // Text lines carry the fields without JSON escaping, so the control byte appears as it is, and
  // the empty title of s1 leaves two tabs in a row.
  EXPECT_EQ(s.captured_out(),
            "[joplin]\tj1\tPlan\tsay \"hi\" \\ \x01\n[surreal]\ts1\t\ttab\there\n[joplin]\tj2\tT\tx\n");

  // With no hits the notice comes first and the warnings follow in report order. The query's own
  // quotes come out escaped inside the quoted form.
  SearchReport none;
  none.query = "meeting \"notes\"";
  none.warnings = {{"joplin", "unreachable: a"}, {"surreal", "unreachable: b"}};
  Streams e = Streams::capture();
  render_search(none, false, e);
  EXPECT_EQ(e.captured_out(), "");
  EXPECT_EQ(e.captured_err(),
            "no results for \"meeting \\\"notes\\\"\"\nwarn[joplin]: unreachable: a\nwarn[surreal]: unreachable: b\n");
}

// A list of one hit per document names the stores of each: in JSON as
// "backends" after "backend", in a text line as all of them in the brackets.
TEST(Render, OneHitPerDocumentNamesItsStores) {
  SearchReport r;
  r.query = "q";
  r.limit = 8;
  r.backends = {"joplin", "surreal"};
  // The first hit lists two stores and the second just one. In text, one store prints the same as
  // a hit without a list, because the joined form needs more than one.
  r.results = {{"surreal", "a", "A", "x", 1.0, {"joplin", "surreal"}}, {"joplin", "b", "B", "y", 0.5, {"joplin"}}};
  Streams text = Streams::capture();
  render_search(r, false, text);
  EXPECT_EQ(text.captured_out(), "[joplin,surreal]\ta\tA\tx\n[joplin]\tb\tB\ty\n");
  Streams json = Streams::capture();
  render_search(r, true, json);
  // Looks for a fragment, since only the place of "backends" between "backend" and "id" matters
  // here; the whole output is printed if it is not found.
  EXPECT_NE(json.captured_out().find(R"J(    {
      "backend": "surreal",
      "backends": [
        "joplin",
        "surreal"
      ],
      "id": "a",)J"),
            std::string::npos)
      << json.captured_out();
  // Calls search_json directly, because render_search has no way to ask for the compact layout.
  EXPECT_TRUE(search_json(r, JsonLayout::Compact)
                  .starts_with(R"J({"query":"q","limit":8,"backends":["joplin","surreal"],"results":[{"backend":)J"
                               R"J("surreal","backends":["joplin","surreal"],"id":"a",)J"));
}

TEST(Render, Ingest) {
  IngestReport r;
  // The second document has no outcomes, which sets the two forms apart: the text has no line for
  // it, while the JSON lists it with an empty array.
  r.documents = {
      {"/n/a.md", "0123", {{"joplin", "created"}, {"surreal", "unchanged"}}},
      {"/n/b.md", "4567", {}},
  };
  r.warnings = {{"surreal", "protocol error: HTTP 500: "}};
  Streams text = Streams::capture();
  render_ingest(r, false, text);
  // A document with two outcomes gives two lines, each repeating its id and path.
  EXPECT_EQ(text.captured_out(), "[joplin]\tcreated\t0123\t/n/a.md\n[surreal]\tunchanged\t0123\t/n/a.md\n");
  EXPECT_EQ(text.captured_err(), "warn[surreal]: protocol error: HTTP 500: \n");

  Streams json = Streams::capture();
  render_ingest(r, true, json);
  // `walked` was left unset, so the expected document has no "skipped" member.
  EXPECT_EQ(json.captured_out(), R"({
  "documents": [
    {
      "path": "/n/a.md",
      "doc_id": "0123",
      "outcomes": [
        {
          "backend": "joplin",
          "outcome": "created"
        },
        {
          "backend": "surreal",
          "outcome": "unchanged"
        }
      ]
    },
    {
      "path": "/n/b.md",
      "doc_id": "4567",
      "outcomes": []
    }
  ],
  "warnings": [
    {
      "backend": "surreal",
      "message": "protocol error: HTTP 500: "
    }
  ]
}
)");
}

}  // namespace
TEST(Render, CompactJsonIsThePrettyDocumentWithoutItsLayout) {
  // Blanks, colons and line feeds inside strings stay; empty containers too.
  SearchReport search = sample_report();
  // This query would be damaged if compact output were made by stripping blanks from the pretty
  // text. Its line feed must come out as the two characters \n.
  search.query = "a : b\n  c";
  EXPECT_EQ(search_json(search, JsonLayout::Compact),
            R"({"query":"a : b\n  c","limit":8,"backends":["surreal","joplin"],"results":[)"
            R"({"backend":"joplin","id":"j1","title":"Plan","snippet":"say \"hi\" \\ \u0001","score":1.0},)"
            R"({"backend":"surreal","id":"s1","title":"","snippet":"tab\there","score":1.0},)"
            R"({"backend":"joplin","id":"j2","title":"T","snippet":"x","score":0.5}],)"
            R"J("warnings":[{"backend":"vertex","message":"not configured: set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)"}]})J");
  IngestReport ingest;
  ingest.documents = {{"/n/a b.md", "0123", {}}};
  // The blank in the path has to survive, and the empty outcomes must be written as [] with
  // nothing between the brackets.
  EXPECT_EQ(ingest_json(ingest, JsonLayout::Compact),
            R"({"documents":[{"path":"/n/a b.md","doc_id":"0123","outcomes":[]}],"warnings":[]})");
}

TEST(Render, FetchedSlice) {
  // The first two bytes of the body are one UTF-8 character, which must pass through unescaped
  // while the quotes are escaped. The 11 and the 7 are copied as given; fetch_json does not work
  // them out from the body.
  DocumentSlice slice{"surreal", "k1", "T", "\xc3\xa9llo \"w\"", 11, 7};
  EXPECT_EQ(fetch_json(slice, JsonLayout::Compact),
            "{\"backend\":\"surreal\",\"id\":\"k1\",\"title\":\"T\",\"body\":\"\xc3\xa9llo \\\"w\\\"\",\"total_chars\":11,"
            "\"next_offset\":7}");
  // Without a next offset the member disappears, and total_chars becomes the last one, with no
  // comma after it.
  slice.next_offset.reset();
  EXPECT_EQ(fetch_json(slice), "{\n  \"backend\": \"surreal\",\n  \"id\": \"k1\",\n  \"title\": \"T\",\n  \"body\": "
                               "\"\xc3\xa9llo \\\"w\\\"\",\n  \"total_chars\": 11\n}");
}

// A folder ingest adds what it skipped: after the outcome lines, before the
// warnings, and in JSON between the documents and the warnings.
TEST(Render, IngestOfFolders) {
  IngestReport r;
  r.documents = {{"/n/a.md", "0123", {{"joplin", "removed"}}}};
  // This flag is what lets "skipped" into the JSON; the text form goes by the list alone.
  r.walked = true;
  r.skipped = {{"/n/c.bin", "not text: not valid UTF-8"}};
  r.warnings = {{"surreal", "unreachable: x"}};
  Streams text = Streams::capture();
  render_ingest(r, false, text);
  EXPECT_EQ(text.captured_out(), "[joplin]\tremoved\t0123\t/n/a.md\n");
  // Both kinds of line share standard error, so this comparison also fixes their order: skipped
  // entries first, then warnings.
  EXPECT_EQ(text.captured_err(), "skip: /n/c.bin: not text: not valid UTF-8\nwarn[surreal]: unreachable: x\n");
  EXPECT_EQ(ingest_json(r, JsonLayout::Compact),
            R"({"documents":[{"path":"/n/a.md","doc_id":"0123","outcomes":[{"backend":"joplin","outcome":"removed"}]}],)"
            R"("skipped":[{"path":"/n/c.bin","reason":"not text: not valid UTF-8"}],)"
            R"("warnings":[{"backend":"surreal","message":"unreachable: x"}]})");
}

}  // namespace tavro
