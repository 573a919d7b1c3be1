// Fetching the whole stored document behind a hit, for callers that want
// more than its excerpt.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backends/backend.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

// Why a document could not be had: the store holds no such id, the backend
// cannot hand out documents (nothing was sent), or the exchange failed (the
// backend's warning text, secrets masked).
struct FetchFailure {
  enum class Kind : std::uint8_t { NotFound, Refused, Failed };
  Kind kind;
  std::string message;
};

// One request to `backend` for the document stored under `id`.
std::expected<StoredDocument, FetchFailure> fetch_document(BackendId backend, std::string_view id,
                                                           const Wiring& wiring = {});

}  // namespace tavro
