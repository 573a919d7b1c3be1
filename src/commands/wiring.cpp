/*
 * Settles the match mode and builds the backend objects a command works with. A single run passes
 * its wiring through with_match and then wire_backends; a session hands out a new Wiring per call,
 * and their factories share one SurrealDialectMemory.
 */
#include "commands/wiring.h"

#include "backends/child.h"
#include "backends/curl_api.h"

namespace tavro {

std::vector<std::unique_ptr<Backend>> wire_backends(const std::vector<BackendId>& ids, const Wiring& wiring) {
  RagConfig cfg = RagConfig::from_env(wiring.env);
  // from_env leaves the match mode alone, so the settled one has to be copied in before the
  // factory sees the configuration.
  cfg.match = wiring.match;
  std::vector<std::unique_ptr<Backend>> backends;
  backends.reserve(ids.size());
  for (BackendId id : ids) backends.push_back(wiring.factory(id, cfg));
  return backends;
}

// A flag wins without the environment being read, so a bad setting cannot fail a run that names
// its mode.
std::expected<MatchMode, std::string> chosen_match(std::optional<MatchMode> flag, const EnvLookup& env) {
  if (flag) return *flag;
  return match_setting(env);
}

std::expected<Wiring, std::string> with_match(Wiring wiring, std::optional<MatchMode> flag) {
  auto mode = chosen_match(flag, wiring.env);
  if (!mode) return std::unexpected(std::move(mode.error()));
  wiring.match = *mode;
  return wiring;
}

SessionWiring::SessionWiring(EnvLookup env)
    : env_(std::move(env)), memory_(std::make_shared<SurrealDialectMemory>()) {}

Wiring SessionWiring::for_call(const std::atomic<bool>& cancel) const {
  Wiring wiring;
  wiring.env = env_;
  // `cancel` is held by reference and must outlive the returned wiring and the backends it builds;
  // `memory` is a shared copy that stays valid by itself.
  wiring.factory = [&cancel, memory = memory_](BackendId id, const RagConfig& cfg) {
    HttpSettings http;
    http.cancel = &cancel;
    return build_backend(id, cfg, http, memory);
  };
  return wiring;
}

std::expected<MatchMode, std::string> SessionWiring::match(std::optional<MatchMode> chosen) const {
  return chosen_match(chosen, env_);
}

std::optional<std::string> SessionWiring::ingest_roots() const { return env_(kIngestRootsSetting); }

void load_http_client() { load_curl(); }

void end_token_commands() noexcept { kill_running_children(); }

}  // namespace tavro
