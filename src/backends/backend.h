// The interface every adapter implements: search and ingest, each returning
// its result or one BackendError, never throwing and never printing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tavro {

// A document as a backend stores it.
struct StoredDocument {
  std::string id, title, body;
};

// One backend object. Operations take the object read-only and are safe to
// call from a thread other than the one that built it (one thread at a time).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendId id() const = 0;
  virtual std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                                  std::uint64_t limit) const = 0;
  virtual std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const = 0;
  // The whole stored document with key `id` (a hit's id), or nothing when
  // the store holds none. A backend that cannot hand out documents says so
  // without sending anything.
  virtual std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const;
};

}  // namespace tavro
