// The tools the server offers: their descriptions for tools/list, the
// checking of a call's arguments, and the work of a call, which goes
// through the same runners and JSON writer as the command line.
#pragma once

#include <simdjson.h>

#include <atomic>
#include <functional>
#include <string>
#include <variant>

namespace tavro::mcp {

// Largest message the server writes: the official client's stdio buffer
// holds 10 MiB, and a result carries its JSON twice (structured and as
// escaped text).
inline constexpr std::size_t kMaxMessage = 8 * 1024 * 1024;

// The result of tools/list.
std::string tools_list_result();

// A protocol error for the call itself (unknown tool, no name).
struct CallRefused {
  int code;
  std::string message;
};
// A call whose arguments passed: its work, which returns the result JSON
// and stops early once `cancel` turns true.
using CallWork = std::function<std::string(const std::atomic<bool>& cancel)>;
// A result known without any work (bad arguments: isError with the fix).
struct CallAnswered {
  std::string result;
};

// Reads tools/call params; reads nothing from the environment and sends
// nothing anywhere.
std::variant<CallRefused, CallAnswered, CallWork> prepare_call(simdjson::dom::element params, bool has_params);

// A tool result that is an error: one text item, isError true.
std::string error_result(std::string_view text);

}  // namespace tavro::mcp
