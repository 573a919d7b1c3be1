/*
 * Runs one table of texts through both the rewrite and the yes-or-no check: escape sequences, NUL,
 * DEL and C1 codes change, while tab, line feed and other non-ASCII characters stay.
 */
#include "text/terminal.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Terminal, ControlsBecomeVisibleAndNothingElseChanges) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text, caf\u00e9 \U0001F600", "plain text, caf\u00e9 \U0001F600"},
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {"title\x1b]0;owned\x07", "title\\u001b]0;owned\\u0007"},
      {"cr\rback", "cr\\u000dback"},
      {std::string("nul\0!", 5), "nul\\u0000!"},
      {"del\x7f", "del\\u007f"},
      {"csi\u009b2J and nel\u0085", "csi\\u009b2J and nel\\u0085"},
      {"\u00a0 and \u00c2 are letters", "\u00a0 and \u00c2 are letters"},  // C2 A0, C3 82: not C1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_controls(c.text), c.shown);
    // A text equal to its shown form must report no controls, which ties the check to the rewrite.
    EXPECT_EQ(has_controls(c.text), c.text != c.shown);
  }
}

}  // namespace
}  // namespace tavro
