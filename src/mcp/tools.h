// The tools the server offers: their descriptions for tools/list, the
// checking of a call's arguments, and the work of a call, which goes
// through the same runners and JSON writer as the command line.
#pragma once

#include <simdjson.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/wiring.h"
#include "mcp/arguments.h"
#include "records/records.h"

namespace tavro::mcp {

// Largest message the server writes: the official client's stdio buffer
// holds 10 MiB, and a result carries its JSON twice (structured and as
// escaped text).
inline constexpr std::size_t kMaxMessage = 8 * 1024 * 1024;

// Whether a tool result leaves room in one message for the envelope and
// the longest id the server answers.
bool fits(const std::string& result);

// How much of a long text a result shows (a service's failure, a title of
// megabytes), in characters.
inline constexpr std::size_t kShownChars = 4000;

// A protocol error for the call itself (unknown tool, no name).
struct CallRefused {
  int code;
  std::string message;
};
// What a call's work is handed: the flag its client's cancellation sets,
// and a way to send a notification (a whole JSON-RPC message) at once.
struct CallContext {
  const std::atomic<bool>& cancel;
  std::function<void(std::string)> notify;
  // The folders the client offers as its roots (file paths, as sent), or
  // why there are none to be had; waits for an answer being awaited.
  std::function<std::variant<std::string, std::vector<std::string>>()> client_roots;
  // The session's wiring: the settings, and what the session's calls
  // learnt about the services, so that each call need not learn it again.
  const SessionWiring& session;
};
// A call whose arguments passed: its work, which returns the result JSON
// and stops early once the cancel flag turns true.
using CallWork = std::function<std::string(const CallContext& context)>;

// Reads tools/call params; reads nothing from the environment and sends
// nothing anywhere. A call to no known tool is refused as a protocol error;
// arguments a tool cannot use are an ArgumentError, for an error result.
std::variant<CallRefused, ArgumentError, CallWork> prepare_call(simdjson::dom::element params, bool has_params);

// A tool result that is an error: one text item, isError true.
std::string error_result(std::string_view text);

// A successful result: `json` as structuredContent and as one text item.
std::string structured_result(const std::string& json);

}  // namespace tavro::mcp
