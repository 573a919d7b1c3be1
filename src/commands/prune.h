// Removing from the stores what this tool stored from under folders whose
// files are gone. A document is this tool's when its key is the id the tool
// derives from the source path stored with it (and the store itself tells
// what it wrote, as SurrealDB's ingested_by does): a note or record that
// someone else wrote is never touched, wherever its source points.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backends/backend.h"
#include "records/records.h"

namespace tavro {

// Whether the file at `path` is gone: nothing at all is there now, which
// only "no such file" (or a file where a folder was) says. A file that
// cannot be looked at for another reason is still there.
bool file_gone(const std::string& path);

// The stored documents among `stored` that are this tool's, lie under one
// of `folders` and whose files are gone, in source order.
std::vector<StoredSource> removable(std::vector<StoredSource> stored, const std::vector<std::string>& folders);

// Where removals are reported: one document entry per removed document
// (shared by the stores that removed it), the warnings (each kept once, by
// the set `warned` of "backend NUL text" keys) and a cancel flag.
struct PruneReport {
  IngestReport& report;
  std::unordered_set<std::string>& warned;
  const std::atomic<bool>* cancel = nullptr;
};

// For each backend in turn: lists what it stored under `folders` and
// removes (or, in a dry run, names) what removable keeps. A store that
// cannot list or remove becomes a warning; what it removed before that is
// reported removed, the rest is named in the warning as not removed.
void prune_stores(const std::vector<std::unique_ptr<Backend>>& backends, const std::vector<std::string>& folders,
                  bool dry_run, PruneReport out);

// Appends the warning unless the same backend already gave the same text.
void warn_once(IngestReport& report, std::unordered_set<std::string>& warned, std::string_view backend,
               std::string message);

}  // namespace tavro
