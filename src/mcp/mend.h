// JSON (RFC 8259) that the message reader cannot hold, made into JSON it
// can: a client's library writes a string cut inside an emoji as a lone
// surrogate escape, and a number may be an integer past 64 bits or past a
// double's range. Such a message is still a message, and its answer must
// carry its id as the client wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::mcp {

struct Mended {
  // The text with each lone surrogate escape written as "\ufffd", each
  // integer past 64 bits given a fraction (the reader holds it as a
  // double), and each number past a double's range written as null (which
  // every argument check refuses by the argument's name).
  std::string text;
  // The top-level "id" member as the client wrote it, when it is a string
  // or a number, and whether mending changed it.
  std::optional<std::string> raw_id;
  bool id_changed = false;
  // The same for "params"."requestId", by which a cancellation names a call.
  std::optional<std::string> raw_request_id;
  bool request_id_changed = false;
};

// The mended `line` (valid UTF-8), or nothing when it is not JSON.
std::optional<Mended> mend_json(std::string_view line);

}  // namespace tavro::mcp
