// The files an ingest finds under a folder: every regular file below it,
// names starting with "." left out, links followed only while they lead to
// somewhere inside the folder, each folder and file met once however many
// links lead to it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"

namespace tavro {

// What one or more walks have met so far, so that a folder or file reached
// again (by a link, or under a second folder given) is taken once.
struct WalkMemory {
  std::set<std::pair<dev_t, ino_t>> folders, files;
};

struct WalkResult {
  // Canonical paths of the files found, in name order folder by folder.
  std::vector<std::string> files;
  // Folders that could not be read, and entries left alone, with why.
  std::vector<SkippedEntry> skipped;
};

// Walks `root`, a canonical path to a folder. Files and folders already in
// `memory` are not taken again; those found are added to it.
WalkResult walk_folder(const std::string& root, WalkMemory& memory);

}  // namespace tavro
