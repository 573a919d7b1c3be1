// Whether a path lies inside a folder, judged by whole components of their
// texts (both absolute and canonical): /data/notes holds /data/notes/a and
// itself, but not /data/notes-old.
#pragma once

#include <string_view>

namespace tavro {

inline bool within_folder(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace tavro
