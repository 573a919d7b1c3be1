// Where a command gets its backend objects: configuration read afresh from
// the environment, then one object per chosen identity. A run uses the
// process environment and the real adapters; unit tests swap in their own.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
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
  BackendFactory factory = [](BackendId id, const RagConfig& cfg) { return build_backend(id, cfg); };
  // How the backends match a search, and what an ingest prepares for it.
  MatchMode match = MatchMode::Phrase;
};

// The match mode a run uses: the command line's choice when it made one,
// else TAVRO_RAG_MATCH (a bad value is the error text to show).
std::expected<MatchMode, std::string> chosen_match(std::optional<MatchMode> flag, const EnvLookup& env = process_env);

// `wiring` with the mode chosen_match settles, read from its own environment.
std::expected<Wiring, std::string> with_match(Wiring wiring, std::optional<MatchMode> flag);

// The process's wiring, with every exchange stopped early once `cancel`
// turns true (a caller that gave up on the answer), and what is learnt about
// the services kept in `memory` for the next call.
Wiring cancellable_wiring(const std::atomic<bool>& cancel, std::shared_ptr<BackendMemory> memory);

// Loads the HTTP client library. Once, on the main thread, before a server
// starts the threads that build backends.
void load_http_client();

// Ends the token commands still running, with their process groups; safe
// from any thread and from a signal handler.
void end_token_commands() noexcept;

// One object per identity, in order, all built from one configuration.
std::vector<std::unique_ptr<Backend>> wire_backends(const std::vector<BackendId>& ids, const Wiring& wiring);

}  // namespace tavro
