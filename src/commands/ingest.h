// Runs one accepted ingest: reads every document first, then offers each one
// to each chosen backend in turn and reports what they did.
#pragma once

#include <cstddef>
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

// Largest document read. Every document is held in memory for the whole run
// and its JSON-quoted form (up to six bytes per byte) is built for each
// write, so the bound keeps a run within reach of an ordinary machine while
// staying far above any real note.
inline constexpr std::size_t kMaxDocument = 64 * 1024 * 1024;

// Reads the file at `path` (as typed) into a Document. A file over
// kMaxDocument, or one that cannot be held, fails like an unreadable one.
std::expected<Document, RagError> load_document(const std::string& path);

// Returns the exit code: 1 when a document cannot be read, else 0.
int run_ingest(const std::vector<std::string>& paths, const std::vector<BackendId>& backends,
               bool json, Streams& streams, const Wiring& wiring = {});

}  // namespace tavro
