// Where a command gets its backend objects: configuration read afresh from
// the environment, then one object per chosen identity. A run uses the
// process environment and the real adapters; unit tests swap in their own.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "backends/backend.h"
#include "backends/registry.h"
#include "config/config.h"
#include "records/records.h"

namespace tavro {

using BackendFactory = std::function<std::unique_ptr<Backend>(BackendId, const RagConfig&)>;

struct Wiring {
  EnvLookup env = process_env;
  BackendFactory factory = build_backend;
};

// One object per identity, in order, all built from one configuration.
std::vector<std::unique_ptr<Backend>> wire_backends(const std::vector<BackendId>& ids, const Wiring& wiring);

}  // namespace tavro
