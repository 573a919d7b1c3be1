// Runs one accepted search: backend set, configuration, fan-out, merge, render.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/streams.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

// Most hits kept from each backend when the caller names no limit.
inline constexpr std::uint64_t kDefaultLimit = 8;

// The report of one search: the chosen backends (the default set when none
// is chosen), merged hits and warnings; or why the search could not run.
std::expected<SearchReport, std::string> search_report(std::string_view query, const std::vector<BackendId>& chosen,
                                                       std::uint64_t limit, const Wiring& wiring = {});

// Returns the exit code: 0, whatever the backends answered; 2 when
// TAVRO_RAG_MATCH is needed (no `match` given) and holds no known mode.
int run_search(std::string_view query, const std::vector<BackendId>& chosen, std::uint64_t limit,
               bool json, Streams& streams, const Wiring& wiring = {}, std::optional<MatchMode> match = {});

}  // namespace tavro
