// Runs one accepted ingest: reads every named document first, then offers
// each one, and each file found in the folders given, to each chosen backend
// in turn, prunes when asked, and reports what they did.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <expected>
#include <string>
#include <vector>

#include "commands/documents.h"
#include "commands/streams.h"
#include "commands/wiring.h"
#include "records/records.h"

namespace tavro {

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
