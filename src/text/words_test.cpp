#include "text/words.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(QueryWords, WordsAsTypedDistinctWithoutFillers) {
  struct Case {
    std::string query;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"How are backups tested?", {"backups", "tested"}},
      {"command-line JSON processor json", {"command", "line", "JSON", "processor"}},
      {"\"; DELETE doc_node; -- '", {"DELETE", "doc", "node"}},
      {"The the THE", {"The"}},  // nothing but fillers: kept, once
      {"Café ÉCOLE naïve İstanbul ΣΊΣΥΦΟΣ", {"Café", "ÉCOLE", "naïve", "İstanbul", "ΣΊΣΥΦΟΣ"}},
      {"mp3 x86_64 v2.0", {"mp3", "x86", "64", "v2", "0"}},
      {"?! -- ...", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_words(c.query), c.words) << c.query;
}

TEST(QueryWords, LongQueriesKeepTheirFirstWords) {
  std::string query;
  for (int i = 0; i < 1000; ++i) query += "w" + std::to_string(i) + " ";
  auto words = query_words(query);
  ASSERT_EQ(words.size(), kMaxQueryWords);
  EXPECT_EQ(words.front(), "w0");
  EXPECT_EQ(words.back(), "w31");
}

}  // namespace
}  // namespace tavro
