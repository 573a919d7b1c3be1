/*
 * Cuts incoming bytes into lines across calls: feed keeps an unfinished line in pending_, or only
 * the skipping_ flag once it grows too long, and finish reports what is left and resets both for a
 * new stream.
 */
#include "mcp/line_splitter.h"

#include <utility>

namespace tavro::mcp {

void LineSplitter::finish(std::vector<Line>& out) {
  if (skipping_) {
    out.push_back({{}, true});
  } else if (!pending_.empty()) {
    if (pending_.back() == '\r') pending_.pop_back();
    out.push_back({std::move(pending_), false});
  }
  pending_.clear();
  skipping_ = false;
}

void LineSplitter::feed(std::string_view bytes, std::vector<Line>& out) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!skipping_) {
      if (pending_.size() + part.size() > kMaxLine) {
        // Too long: nothing of it is kept, and the rest of it is skipped.
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      out.push_back({{}, true});
      skipping_ = false;
      continue;
    }
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    out.push_back({std::move(pending_), false});
    // A moved-from string holds an unspecified value, so it is emptied before the next line.
    pending_.clear();
  }
}

}  // namespace tavro::mcp
