/*
 * Checks what happens to control codes on their way out: text from stores is escaped when the
 * stream is a terminal and left byte for byte otherwise, while the tool's own progress controls
 * pass through untouched.
 */
#include "commands/streams.h"

#include <gtest/gtest.h>

#include "commands/render.h"

namespace tavro {
namespace {

// Puts C0 controls (ESC, BEL, CR) and the C1 control U+009B into titles, snippets and warnings, so
// both streams have something to escape.
SearchReport hostile_report() {
  SearchReport r;
  r.query = "q";
  r.limit = 8;
  r.backends = {"joplin"};
  r.results = {{"joplin", "id1", "\x1b]0;pwned\x07title", "body \x1b[2J\u009b6n", 1.0, {}}};
  r.warnings = {{"surreal", "protocol error: HTTP 500: \x1b[31mred\r"}};
  return r;
}

TEST(Streams, ControlCodesAreShownOnATerminalAndPassedOnElsewhere) {
  Streams terminal = Streams::capture(true, true);
  render_search(hostile_report(), false, terminal);
  EXPECT_EQ(terminal.captured_out(), "[joplin]\tid1\t\\u001b]0;pwned\\u0007title\tbody \\u001b[2J\\u009b6n\n");
  EXPECT_EQ(terminal.captured_err(), "warn[surreal]: protocol error: HTTP 500: \\u001b[31mred\\u000d\n");

  Streams piped = Streams::capture();
  render_search(hostile_report(), false, piped);
  EXPECT_EQ(piped.captured_out(), "[joplin]\tid1\t\x1b]0;pwned\x07title\tbody \x1b[2J\u009b6n\n");
  EXPECT_EQ(piped.captured_err(), "warn[surreal]: protocol error: HTTP 500: \x1b[31mred\r\n");

  // JSON already escapes C0 controls; on a terminal the C1 one is escaped
  // the same way, so the document stays valid JSON with the same value.
  Streams json = Streams::capture(true, true);
  render_search(hostile_report(), true, json);
  EXPECT_NE(json.captured_out().find("\"snippet\": \"body \\u001b[2J\\u009b6n\""), std::string::npos)
      << json.captured_out();
}

TEST(Streams, TheProgressLineKeepsItsOwnControls) {
  Streams terminal = Streams::capture(true);
  // Sent through err instead, this carriage return and ESC would be escaped, since the capture
  // poses as a terminal.
  terminal.err_control("\r\x1b[Kingest 1/6 (joplin)");
  EXPECT_EQ(terminal.captured_err(), "\r\x1b[Kingest 1/6 (joplin)");
}

}  // namespace
}  // namespace tavro
