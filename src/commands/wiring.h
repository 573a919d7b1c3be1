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

// The setting that names the folders an MCP client may have ingested.
inline constexpr char kIngestRootsSetting[] = "TAVRO_RAG_INGEST_ROOTS";

// A long-running server's wiring: all the server knows of its environment,
// and what its calls' backend objects learn about the services (a SurrealDB
// server's dialect), kept from one call to the next. Safe to share between
// the server's threads.
class SessionWiring {
 public:
  explicit SessionWiring(EnvLookup env = process_env);

  // The wiring of one call, with every exchange stopped early once
  // `cancel` turns true (a client that gave up on the answer).
  Wiring for_call(const std::atomic<bool>& cancel) const;
  // The match mode of a call, as chosen_match settles it.
  std::expected<MatchMode, std::string> match(std::optional<MatchMode> chosen) const;
  // The folders ingest may read, as the setting names them, if set.
  std::optional<std::string> ingest_roots() const;

 private:
  EnvLookup env_;
  std::shared_ptr<SurrealDialectMemory> memory_;
};

// Loads the HTTP client library. Once, on the main thread, before a server
// starts the threads that build backends.
void load_http_client();

// Ends the token commands still running, with their process groups; safe
// from any thread and from a signal handler.
void end_token_commands() noexcept;

// One object per identity, in order, all built from one configuration.
std::vector<std::unique_ptr<Backend>> wire_backends(const std::vector<BackendId>& ids, const Wiring& wiring);

}  // namespace tavro
