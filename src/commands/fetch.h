// Fetching the whole stored document behind a hit, for callers that want
// more than its excerpt.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "backends/backend.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

// Why a document could not be had, as one line: the store holds no such id,
// the backend cannot hand out documents (nothing was sent), or the exchange
// failed (the backend's warning text, secrets masked).
struct FetchFailure {
  std::string message;
};

// One request to `backend` for the document stored under `id`.
std::expected<StoredDocument, FetchFailure> fetch_document(BackendId backend, std::string_view id,
                                                           const Wiring& wiring = {});

// The slice of `doc` from character `offset`, at most `max_chars` long
// (counted in code points); an offset past the end is the error text.
std::expected<DocumentSlice, std::string> slice_document(BackendId backend, StoredDocument doc, std::uint64_t offset,
                                                         std::uint64_t max_chars);

}  // namespace tavro
