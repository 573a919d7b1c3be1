// Reading the JSON-RPC 2.0 messages an MCP client sends, one per line:
// each line is classified as a request, a notification, a client's
// response, or a fault with the error code and message to answer it with.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::mcp {

// JSON-RPC's error codes, as MCP uses them.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Longest request id answered (its JSON text): every answer echoes the id,
// and an answer must fit in one message.
inline constexpr std::size_t kMaxId = 64 * 1024;

// A text the client sent (a method, a tool or argument name, a document id)
// as it is quoted in a message: cut to its first 200 characters, with "…"
// when longer, so no answer grows with what it echoes.
std::string echoed(std::string_view text);

struct Incoming {
  enum class Kind { Request, Notification, Response, Fault };
  Kind kind = Kind::Fault;
  // The id's JSON text, for requests (and for faults when it could be read).
  std::optional<std::string> id;
  std::string method;
  // The "params" member (an object), or null when absent; valid until the
  // reader reads the next line.
  simdjson::dom::element params;
  bool has_params = false;
  // params.requestId as calls are keyed by their ids (a cancellation names
  // its call by it): the compact JSON text, or the text as written when
  // reading had to mend it.
  std::optional<std::string> request_id;
  // For responses: the "result" member (null when the response is an error).
  simdjson::dom::element result;
  bool has_result = false;
  // For faults: the code and the message to answer with.
  int code = 0;
  std::string message;
};

// Whether `text` is one JSON text (RFC 8259): UTF-8, with lone surrogate
// escapes and numbers of any size allowed, as the reader takes them.
bool is_json(std::string_view text);

// Reads lines as messages; one reader per thread.
class MessageReader {
 public:
  Incoming read(std::string_view line);

 private:
  simdjson::dom::parser parser_;
};

}  // namespace tavro::mcp
