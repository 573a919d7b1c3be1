// The ingest tool: files into the stores, only from inside the folders the
// user allowed, with progress after each document.
#pragma once

#include <simdjson.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/wiring.h"
#include "mcp/tools.h"
#include "text/within.h"

namespace tavro::mcp {

// Checks the arguments of an ingest call (nothing read, nothing sent).
// `progress_token` is the JSON text of the call's _meta.progressToken, when
// it has one.
Checked<CallWork> ingest_call(simdjson::dom::object args, std::optional<std::string> progress_token);

// The folders ingest may read, made canonical: those the setting
// TAVRO_RAG_INGEST_ROOTS names (`setting`, when set), else the client's
// roots (when `client_roots` is given), else none; or why no ingest may
// run. An entry that is relative or missing refuses every ingest, so a
// typo never widens or silently narrows what is allowed.
std::expected<std::vector<std::string>, std::string> allowed_folders(
    const std::optional<std::string>& setting,
    const std::function<std::variant<std::string, std::vector<std::string>>()>& client_roots);

// Why the first of `paths` that lies outside `folders` may not be read, or
// nothing when all lie inside. A path that climbs with ".." is refused; any
// other is judged by its canonical form (links resolved), or, when it does
// not exist, by the part of it that exists, resolved; one that cannot be
// resolved for another reason is outside.
std::optional<std::string> path_outside(const std::vector<std::string>& paths, const std::vector<std::string>& folders);

}  // namespace tavro::mcp
