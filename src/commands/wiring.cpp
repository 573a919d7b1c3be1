#include "commands/wiring.h"

namespace tavro {

std::vector<std::unique_ptr<Backend>> wire_backends(const std::vector<BackendId>& ids, const Wiring& wiring) {
  RagConfig cfg = RagConfig::from_env(wiring.env);
  std::vector<std::unique_ptr<Backend>> backends;
  backends.reserve(ids.size());
  for (BackendId id : ids) backends.push_back(wiring.factory(id, cfg));
  return backends;
}

}  // namespace tavro
