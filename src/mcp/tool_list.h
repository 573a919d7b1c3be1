// What the server's tools are: their names, descriptions and schemas as
// tools/list gives them, and the bounds of their arguments that the
// schemas state and the calls enforce.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/wiring.h"

namespace tavro::mcp {

// The tools, in the order tools/list names them.
inline constexpr std::array<std::string_view, 3> kToolNames{"search", "fetch", "ingest"};

// search: most hits kept from each backend.
inline constexpr std::uint64_t kMaxLimit = 1000;
// fetch: characters in one slice.
inline constexpr std::uint64_t kMaxChars = 200000;
inline constexpr std::uint64_t kDefaultMaxChars = 50000;
// ingest: files in one call.
inline constexpr std::size_t kMaxPaths = 1000;
// The match modes a search takes.
inline constexpr std::array<std::string_view, 2> kMatchModes{"words", "phrase"};

// The result of tools/list; the search tool's default match is the
// session's setting.
std::string tools_list_result(const SessionWiring& session);

}  // namespace tavro::mcp
