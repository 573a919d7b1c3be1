// The interface every adapter implements: search and ingest, each returning
// its result or one BackendError, never throwing and never printing.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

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

}  // namespace tavro
