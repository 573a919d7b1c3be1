/*
 * Pins the exact statement text that SurrealSql builds for a search: the query lower-cased and
 * escaped, the table name quoted, the limit capped. No server takes part; settings come from a
 * fake environment and the returned strings are compared.
 */
#include "backends/surreal_sql.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "support/test_support.h"

namespace tavro {
namespace {

TEST(SurrealSql, SearchQuotesAndLowerCases) {
  RagConfig cfg = RagConfig::from_env(testing::fake_env({{"SURREAL_TABLE", "doc\"node"}}));
  // Lower-casing can change the length: U+0130 becomes i plus U+0307, and the sigma ending the
  // word becomes U+03C2, not U+03C3.
  EXPECT_EQ(SurrealSql(cfg).search("Meeting \"NOTES\"\n\u0130\u039f\u0394\u039f\u03a3", 8),
            "LET $q = \"meeting \\\"notes\\\"\\ni\u0307\u03bf\u03b4\u03bf\u03c2\"; SELECT meta::id(id) AS id, "
            "title, body FROM type::table(\"doc\\\"node\") WHERE string::lowercase(string::concat(title ?? '')) "
            "CONTAINS $q OR string::lowercase(string::concat(body ?? '')) CONTAINS $q LIMIT 8;");
}

TEST(SurrealSql, SearchLimitStaysWithinWhatTheServerAccepts) {
  SurrealSql sql(RagConfig::from_env(testing::fake_env({})));
  // 4294967295 is 2^32 - 1, so the third case is one past the cap.
  const std::pair<std::uint64_t, std::string> cases[] = {{1, "1"},
                                                         {4294967295, "4294967295"},
                                                         {4294967296, "4294967295"},
                                                         {UINT64_MAX, "4294967295"}};
  for (const auto& [limit, sent] : cases) {
    EXPECT_TRUE(sql.search("q", limit).ends_with(" LIMIT " + sent + ";")) << limit;
  }
}

}  // namespace
}  // namespace tavro
