// Framing of MCP's stdio transport: one JSON-RPC message per line. A line
// is bounded, so that a client that never sends a newline cannot make the
// server hold its input without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::mcp {

// Longest line read as a message; a longer one is refused and skipped.
inline constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

// Splits a byte stream into lines of at most kMaxLine bytes. A longer line
// is reported once as too long and skipped to its end, holding no more
// than kMaxLine bytes meanwhile.
class LineSplitter {
 public:
  struct Line {
    std::string text;
    bool too_long = false;
  };
  // Adds bytes; complete lines are appended to `out`.
  void feed(std::string_view bytes, std::vector<Line>& out);
  // At the end of the input: the last line, when no newline ended it.
  void finish(std::vector<Line>& out);

 private:
  std::string pending_;
  bool skipping_ = false;
};

}  // namespace tavro::mcp
