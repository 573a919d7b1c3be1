// The JSON-RPC 2.0 messages the server writes, each one line of compact
// JSON: the result of a request, or an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::mcp {

// {"jsonrpc":"2.0","id":ID,"result":RESULT}
std::string result_message(std::string_view id, std::string_view result_json);
// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE}}; no
// "id" member when it is unknown (a line that is not JSON).
std::string error_message(const std::optional<std::string>& id, int code, std::string_view message);

}  // namespace tavro::mcp
