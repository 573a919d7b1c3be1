// Runs one accepted ingest: reads every document first, then offers each one
// to each chosen backend in turn and reports what they did.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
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

// What may be read as a document. The command line reads whatever its user
// names, pipes such as <(…) included. A reader that serves someone else
// (the MCP server, over folders it does not control) reads regular files
// only: a link in such a folder can lead to a FIFO that blocks the open
// forever, or to the server's own protocol pipes.
enum class Readable { Anything, RegularFiles };

// Reads the file at `path` (as typed) into a Document. A file over
// kMaxDocument, or one that cannot be held, fails like an unreadable one.
std::expected<Document, RagError> load_document(const std::string& path, Readable readable = Readable::Anything);

// The path with every link, "." and ".." resolved (realpath); nothing when
// it cannot be, with errno saying why.
std::optional<std::string> canonical_path(const std::string& path);

// How a path that does not exist is judged: made absolute from the working
// folder, the part of it that exists resolved (links followed), the rest
// with "." and ".." removed by their text. A link inside that leads out
// thus leads out whether or not the file behind it exists. Empty when even
// that cannot be had.
std::string resolved_where_it_exists(const std::string& path);

// Every path read with load_document, in order; the first that cannot be
// read stops the reading (nothing is sent before all are read).
std::expected<std::vector<Document>, RagError> load_documents(const std::vector<std::string>& paths,
                                                              Readable readable = Readable::Anything);

// A file met by a folder walk, read as a document when it is text: a
// regular file whose first block holds no NUL byte and whose bytes are all
// UTF-8; else why it is left out. The file read must be the one the walk
// found (not one switched in by a link since).
std::expected<Document, std::string> load_walked(const std::string& path);

// What an ingest command names, sorted before anything is read: the files
// to read as named, and the folders to walk (canonical, each once; one given
// again, or inside another, is named in `notes`). Without `recursive` every
// path is a file, as a folder is refused by the reading.
struct IngestTargets {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<SkippedEntry> notes;
};
IngestTargets sort_targets(const std::vector<std::string>& paths, bool recursive);

// How an ingest goes beyond storing the files it names.
struct IngestOptions {
  // Remove what this tool stored from under the folders whose files are gone.
  bool prune = false;
  // Report what would be done; write and remove nothing.
  bool dry_run = false;
};

// What an ingest tells its caller as it goes, and whether it should go on.
struct IngestHooks {
  // Once the files are known: how many there are.
  std::function<void(std::size_t total)> started;
  // Before each backend is offered a document: documents done so far.
  std::function<void(std::size_t done, std::string_view backend)> before_backend;
  // After each file (read or skipped): files done, of how many, and its path.
  std::function<void(std::size_t done, std::size_t total, std::string_view path)> document_done;
  // Once true, no further document is sent; what was written stays written.
  const std::atomic<bool>* cancel = nullptr;
};

// Offers each document, then each file found under `folders`, to each
// backend in turn, and prunes when asked: the report the command line
// renders. Walked files are read one at a time, so memory holds one
// document besides the report.
IngestReport ingest_report(const std::vector<Document>& docs, const std::vector<BackendId>& ids,
                           const Wiring& wiring = {}, const IngestHooks& hooks = {},
                           const IngestTargets& walk = {}, IngestOptions options = {});

// Returns the exit code: 1 when a named document cannot be read, 2 when
// TAVRO_RAG_MATCH is needed (no `match` given) and holds no known mode, else
// 0. In the words mode each backend first prepares its full-text index.
int run_ingest(const std::vector<std::string>& paths, const std::vector<BackendId>& backends,
               bool json, Streams& streams, const Wiring& wiring = {}, std::optional<MatchMode> match = {},
               bool recursive = false, IngestOptions options = {});

}  // namespace tavro
