#include "commands/fetch.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(FetchSlice, SlicesCountCharactersNotBytes) {
  // Five characters: e-acute, an emoji (four bytes), "a" with a combining
  // mark (two characters), "z".
  const std::string body = "\xc3\xa9\xf0\x9f\x98\x80" "a\xcc\x81z";
  struct Case {
    std::uint64_t offset, max_chars;
    std::string slice;
    std::optional<std::uint64_t> next;
  };
  const Case cases[] = {
      {0, 50000, body, std::nullopt},
      {0, 1, "\xc3\xa9", 1},
      {1, 1, "\xf0\x9f\x98\x80", 2},
      {2, 1, "a", 3},  // a combining mark is a character of its own
      {3, 2, "\xcc\x81z", std::nullopt},
      {4, 1, "z", std::nullopt},
      {5, 1, "", std::nullopt},  // the end: empty, nothing more
  };
  for (const Case& c : cases) {
    auto got = slice_document(BackendId::Surreal, {"k", "T", body}, c.offset, c.max_chars);
    ASSERT_TRUE(got.has_value()) << c.offset;
    EXPECT_EQ(got->body, c.slice) << c.offset;
    EXPECT_EQ(got->next_offset, c.next) << c.offset;
    EXPECT_EQ(got->total_chars, 5u);
    EXPECT_EQ(got->backend, "surreal");
  }
  EXPECT_EQ(slice_document(BackendId::Joplin, {"k", "T", body}, 6, 1).error(),
            "offset must be at most 5 for this document (5 characters)");
  EXPECT_EQ(slice_document(BackendId::Joplin, {"k", "T", body}, UINT64_MAX, 200000).error(),
            "offset must be at most 5 for this document (5 characters)");
}

}  // namespace
}  // namespace tavro
