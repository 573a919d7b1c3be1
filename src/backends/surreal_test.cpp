#include "backends/surreal.h"

#include <gtest/gtest.h>

#include "text/json_write.h"

#include "support/test_support.h"

namespace tavro {
namespace {

std::expected<std::vector<simdjson::dom::element>, BackendError> last(JsonDoc& doc, std::string text) {
  EXPECT_FALSE(read_json(doc, std::move(text)).has_value());
  return surreal_last_result(doc.root);
}

TEST(Surreal, LastResult) {
  struct Case {
    std::string answer;
    std::string error;  // empty: success
    std::size_t rows = 0;
  };
  const Case cases[] = {
      {R"({"result": []})", "SurrealDB /sql response is not an array"},
      {"[]", "empty SurrealDB /sql response"},
      {R"([{"status":"ERR","result":"boom"},{"status":"OK","result":[{},{}]}])", "", 2},
      {R"([{"status":"OK","result":null}])", "", 0},
      {R"([{"status":"OK"}])", "", 0},
      {R"([{"status":"OK","result":[1]},{"status":"ERR","result":"bad \"x\""}])",
       R"(SurrealDB statement failed: "bad \"x\"")"},
      {R"([{"status":"ERR"}])", "SurrealDB statement failed: "},
      {R"([{"status":"ok","result":[]}])", "SurrealDB statement failed: []"},
      {R"([{"status":"ERR","result":{"a": [1, 2]}}])", R"(SurrealDB statement failed: {"a":[1,2]})"},
      {R"([42])", "SurrealDB statement failed: "},
  };
  for (const Case& c : cases) {
    JsonDoc doc;
    auto got = last(doc, c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.answer;
      EXPECT_EQ(got->size(), c.rows);
    } else {
      ASSERT_FALSE(got.has_value()) << c.answer;
      EXPECT_EQ(got.error().display(), "protocol error: " + c.error);
    }
  }
}

TEST(Surreal, RowsToHits) {
  JsonDoc doc;
  auto rows = last(doc, R"([{"status":"OK","result":[
      {"id":"0123456789abcdef0123456789abcdef","title":"Meeting notes","body":"We met\nand TALKED."},
      {"id":42,"title":null,"body":"room"},
      {"title":7},
      {"id":{"k":[1]},"body":5}
  ]}])");
  ASSERT_TRUE(rows.has_value());
  std::vector<RawHit> hits = parse_surreal_rows(*rows, "Talked");
  EXPECT_EQ(hits, (std::vector<RawHit>{
                      {"0123456789abcdef0123456789abcdef", "Meeting notes", "We met and TALKED."},
                      {"42", "", "room"},
                      {"", "", ""},
                      {"{\"k\":[1]}", "", ""},
                  }));
}

TEST(Surreal, SearchSqlQuotesAndLowerCases) {
  RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_TABLE", "doc\"node"}}));
  SurrealBackend b(cfg, HttpAgent());
  EXPECT_EQ(b.search_sql("Meeting \"NOTES\"\n\u0130\u039f\u0394\u039f\u03a3", 8),
            "LET $q = \"meeting \\\"notes\\\"\\ni\u0307\u03bf\u03b4\u03bf\u03c2\"; SELECT meta::id(id) AS id, "
            "title, body FROM type::table(\"doc\\\"node\") WHERE string::lowercase(title ?? '') CONTAINS $q OR "
            "string::lowercase(body ?? '') CONTAINS $q LIMIT 8;");
}

}  // namespace
}  // namespace tavro
