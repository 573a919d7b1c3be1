// Runs one accepted ingest: reads every document first, then offers each one
// to each chosen backend in turn and reports what they did.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/streams.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

// Two 64-bit FNV-1a hashes (two offset bases) of the path's bytes, as 32
// lower-case hex digits. Stored records are addressed by it: never change it.
std::string derive_doc_id(std::string_view path);

// Reads the file at `path` (as typed) into a Document.
std::expected<Document, RagError> load_document(const std::string& path);

// Returns the exit code: 1 when a document cannot be read, else 0.
int run_ingest(const std::vector<std::string>& paths, const std::vector<BackendId>& backends,
               bool json, Streams& streams, const Wiring& wiring = {});

}  // namespace tavro
