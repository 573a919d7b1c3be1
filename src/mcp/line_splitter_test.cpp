#include "mcp/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro::mcp {
namespace {

TEST(McpLineSplitter, LinesAreSplitAndOverlongOnesSkippedWithinBoundedMemory) {
  LineSplitter splitter;
  std::vector<LineSplitter::Line> lines;
  splitter.feed("{\"a\":1}\r\n{\"b\"", lines);
  splitter.feed(":2}\n\n", lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "{\"a\":1}");
  EXPECT_EQ(lines[1].text, "{\"b\":2}");
  EXPECT_EQ(lines[2].text, "");

  lines.clear();
  const std::string chunk(1024 * 1024, 'x');
  for (int i = 0; i < 20; ++i) splitter.feed(chunk, lines);  // 20 MiB without a newline
  EXPECT_TRUE(lines.empty());
  splitter.feed("tail\nnext\n", lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].too_long);
  EXPECT_TRUE(lines[0].text.empty());
  EXPECT_FALSE(lines[1].too_long);
  EXPECT_EQ(lines[1].text, "next");

  // Exactly the largest line still counts as a message.
  lines.clear();
  splitter.feed(std::string(kMaxLine, 'y') + "\n", lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].too_long);
  EXPECT_EQ(lines[0].text.size(), kMaxLine);

  // A last line without a newline is still a line at the end of input.
  lines.clear();
  LineSplitter last;
  last.feed("{\"a\":1}\n{\"b\"", lines);
  last.finish(lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "{\"b\"");
  lines.clear();
  last.finish(lines);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tavro::mcp
