// The MCP server mode: JSON-RPC messages on standard input, one per line,
// answered on standard output, with tool calls run side by side on a small
// pool of threads. Lives until its input ends or a termination signal.
#pragma once

#include <string_view>

#include "commands/wiring.h"

namespace tavro::mcp {

// Serves until standard input ends (exit code 0) or SIGINT, SIGTERM or
// SIGHUP arrives (the same); the process ends inside, without unwinding
// the calls still running. `version` is what serverInfo reports; `session`
// is all the server knows of its environment.
[[noreturn]] void serve(std::string_view version, SessionWiring session);

}  // namespace tavro::mcp
