#include "backends/surreal_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

std::expected<std::vector<SurrealRow>, BackendError> last(JsonDoc& doc, std::string text) {
  EXPECT_FALSE(read_json(doc, std::move(text)).has_value());
  return surreal_last_result(doc, 8);
}

// Each row as its key ("-" for none) joined by '|', or the error shown; an
// expectation ending in "bad JSON from SurrealDB: " stands for a JSON
// fault's diagnosis after it.
void expect_rows(const std::expected<std::vector<SurrealRow>, BackendError>& rows, const std::string& answer,
                 const std::string& expected) {
  std::string got;
  if (rows) {
    for (std::size_t i = 0; i < rows->size(); ++i) got += (i ? "|" : "") + ((*rows)[i].id.empty() ? "-" : (*rows)[i].id);
  } else {
    got = rows.error().display();
  }
  if (expected.ends_with("bad JSON from SurrealDB: ")) {
    EXPECT_TRUE(got.starts_with(expected + "Failed to read JSON: ")) << answer << ": " << got;
  } else {
    EXPECT_EQ(got, expected) << answer;
  }
}

// The last statement's rows, as many as can be kept, or why there are none:
// the shape of the answer, a failed statement (its result shown whole,
// whatever was read of it), members nobody reads (never a failure, however
// large their numbers), and rows past what can be kept (left unread).
TEST(SurrealAnswer, LastResult) {
  const std::string row = R"({"id":"k1","title":"T","n":18446744073709551616,"body":"the notes"})";
  struct Case {
    std::string answer;
    std::string result;
    std::size_t max_rows = 8;
  };
  const Case cases[] = {
      // The answer's shape.
      {R"({"result": []})", "protocol error: SurrealDB /sql response is not an array"},
      {"[]", "protocol error: empty SurrealDB /sql response"},
      {R"([{"status":"ERR","result":"boom"},{"status":"OK","result":[{},{}]}])", "-|-"},
      {R"([{"status":"OK","result":null}])", ""},
      {R"([{"status":"OK"}])", ""},
      // Failed statements.
      {R"([{"status":"OK","result":[1]},{"status":"ERR","result":"bad \"x\""}])",
       R"(protocol error: SurrealDB statement failed: "bad \"x\"")"},
      {R"([{"status":"ERR"}])", "protocol error: SurrealDB statement failed: "},
      {R"([{"status":"ok","result":[]}])", "protocol error: SurrealDB statement failed: []"},
      {R"([{"status":"ERR","result":{"a": [1, 2]}}])", R"(protocol error: SurrealDB statement failed: {"a":[1,2]})"},
      {R"([42])", "protocol error: SurrealDB statement failed: "},
      // Members nobody reads.
      {R"([{"result":18446744073709551616,"status":"OK"},{"result":[)" + row + R"(],"status":"OK","time":1e400}])",
       "k1"},
      {R"([{"status":"OK","x":-1e999999,"result":[)" + row + R"(,{"id":18446744073709551616}]}])",
       "k1|18446744073709551616"},
      {R"([{"result":[{"id":{"k":[1.0E+2, "é"]}}],"status":"OK"}])", R"({"k":[1.0E+2,"é"]})"},
      {R"([{"result":{"code":18446744073709551616, "s":"x y"},"status":"ERR"}])",
       R"(protocol error: SurrealDB statement failed: {"code":18446744073709551616,"s":"x y"})"},
      // Earlier statements are not read; what is read is checked.
      {R"([{"result":[tru],"status":"OK"},{"result":[)" + row + R"(],"status":"OK"}])", "k1"},
      {R"([{"result":[{"id":tru}],"status":"OK"}])", "protocol error: bad JSON from SurrealDB: "},
      {R"([{"result":{"a":[1 2]},"status":"ERR"}])", "protocol error: bad JSON from SurrealDB: "},
      {R"([{"result":[],"status":"OK"}] [])", "protocol error: bad JSON from SurrealDB: "},
      // Rows past what can be kept.
      {R"([{"result":[{"id":"a"},{"id":"b"},{"id":"c"},tru],"status":"OK"}])", "a|b", 2},
      {R"([{"status":"OK","result":[{"id":"a"},{"id":"b"},[1 2]]}])", "a", 1},
      {R"([{"status":"OK","result":[{"id":"a"},{"id":"b"}]}])", "", 0},
      {R"([{"result":[{"id":"a"}, {"id":"b"},  {"id":"c"}],"status":"ERR"}])",
       R"(protocol error: SurrealDB statement failed: [{"id":"a"},{"id":"b"},{"id":"c"}])", 1},
      {R"([{"result":[{"id":"a"},{"id":"b"},[1 2]],"status":"ERR"}])", "protocol error: bad JSON from SurrealDB: ", 1},
      {R"([{"result":[{"id":"a"},{"id":"b"}] ,"status":"OK"} ])", "a", 1},
      {R"([{"result":"x,y}]","status":"ERR"}])", R"(protocol error: SurrealDB statement failed: "x,y}]")", 0},
      {R"([{"result":-1.5e3 ,"status":"ERR"}])", R"(protocol error: SurrealDB statement failed: -1.5e3)", 0},
  };
  for (const Case& c : cases) {
    JsonDoc doc;
    ASSERT_FALSE(read_json(doc, c.answer)) << c.answer;
    expect_rows(surreal_last_result(doc, c.max_rows), c.answer, c.result);
  }
}

TEST(SurrealAnswer, RowsToHits) {
  JsonDoc doc;
  auto rows = last(doc, R"([{"status":"OK","result":[
      {"id":"0123456789abcdef0123456789abcdef","title":"Meeting notes","body":"We met\nand TALKED."},
      {"id":42,"title":null,"body":"room"},
      {"title":7},
      {"id":{"k":[1]},"body":5}
  ]}])");
  ASSERT_TRUE(rows.has_value());
  std::size_t skipped = 0;
  std::vector<RawHit> hits = parse_surreal_rows(*rows, "Talked", &skipped);
  EXPECT_EQ(hits, (std::vector<RawHit>{
                      {"0123456789abcdef0123456789abcdef", "Meeting notes", "We met and TALKED."},
                      {"42", "", "room"},
                      {"{\"k\":[1]}", "", ""},
                  }));
  EXPECT_EQ(skipped, 1u);  // {"title":7} has no key
  EXPECT_EQ(skipped_entries(1)->display(),
            "protocol error: SurrealDB answered 1 entry that is not a record (no id); left out");
  EXPECT_EQ(skipped_entries(2)->display(),
            "protocol error: SurrealDB answered 2 entries that are not records (no id); left out");
  EXPECT_FALSE(skipped_entries(0).has_value());
}

}  // namespace
}  // namespace tavro
