// The ingest tool: files into the stores, only from inside the folders the
// user allowed, with progress after each document.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <variant>

#include "mcp/tools.h"

namespace tavro::mcp {

// The tools/list entry of ingest.
std::string ingest_tool();

// Checks the arguments of an ingest call (nothing read, nothing sent): the
// text of what is wrong, or the work. `progress_token` is the JSON text of
// the call's _meta.progressToken, when it has one.
std::variant<std::string, CallWork> ingest_call(simdjson::dom::object args, std::optional<std::string> progress_token);

// Whether `path` lies inside `root` by whole components (both absolute and
// canonical): /data/notes holds /data/notes/a but not /data/notes-old.
bool inside(std::string_view path, std::string_view root);

}  // namespace tavro::mcp
