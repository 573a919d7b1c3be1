// Runs one accepted search: backend set, configuration, fan-out, merge, render.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/streams.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

// Returns the exit code: 0, whatever the backends answered.
int run_search(std::string_view query, const std::vector<BackendId>& chosen, std::uint64_t limit,
               bool json, Streams& streams, const Wiring& wiring = {});

}  // namespace tavro
