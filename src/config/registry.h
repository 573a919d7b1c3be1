// The Backend interface every adapter implements, the default backend set and
// the construction of backend objects with their own HTTP agents.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "records/records.h"

namespace tavro {

// One backend object. Operations take the object read-only and are safe to
// call from a thread other than the one that built it (one thread at a time).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendId id() const = 0;
  virtual std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                                  std::uint64_t limit) const = 0;
  virtual std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const = 0;
};

// $TAVRO_RAG_BACKENDS parsed name by name (repeats kept, unknown names
// dropped), or joplin, surreal when it names nothing usable.
std::vector<BackendId> default_backends(const EnvLookup& env = process_env);

// A new object for `id` with its own copy of `cfg` and its own agent.
std::unique_ptr<Backend> build_backend(BackendId id, const RagConfig& cfg);

}  // namespace tavro
