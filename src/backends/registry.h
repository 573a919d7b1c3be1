// Backend names in use: the default backend set of a search, and the
// construction of backend objects, each with its own HTTP agent.
#pragma once

#include <memory>
#include <vector>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/surreal_dialect.h"
#include "config/config.h"
#include "records/records.h"

namespace tavro {

// $TAVRO_RAG_BACKENDS parsed name by name (repeats kept, unknown names
// dropped), or joplin, surreal when it names nothing usable.
std::vector<BackendId> default_backends(const EnvLookup& env = process_env);

// A new object for `id` with its own copy of `cfg` and its own agent. Called
// on the main thread before any worker starts, so it also sets up the HTTP
// client library, whose global start-up is not thread-safe. `memory`, when
// given, is the SurrealDB dialect that earlier objects learnt.
std::unique_ptr<Backend> build_backend(BackendId id, const RagConfig& cfg, const HttpSettings& http = {},
                                       std::shared_ptr<SurrealDialectMemory> memory = nullptr);

}  // namespace tavro
