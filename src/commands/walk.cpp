#include "commands/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "commands/documents.h"
#include "text/utf8.h"
#include "text/within.h"

namespace tavro {
namespace {

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// A folder opened for the walk: its descriptor, and its names, sorted,
// "." names left out. Entries are looked at through the descriptor, so a
// folder on the way that is switched for a link meanwhile cannot lead the
// walk elsewhere.
struct OpenFolder {
  int fd = -1;
  std::vector<std::string> names;
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `folder` (a canonical path) and reads its names; why not, when the
// folder cannot be read or is no longer the one at that path.
std::optional<std::string> open_folder(const std::string& folder, OpenFolder& out) {
  out.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (out.fd < 0) return fmt::format("cannot read folder: {}", std::strerror(errno));
  std::string opened = opened_path(out.fd);
  if (opened.empty()) return std::string("cannot read folder: the folder read could not be named (is /proc mounted?)");
  if (opened != folder) return std::string("changed while the folder was walked: it now leads elsewhere");
  int listing = ::dup(out.fd);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    int error = errno;
    if (listing >= 0) ::close(listing);
    return fmt::format("cannot read folder: {}", std::strerror(error));
  }
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') out.names.emplace_back(entry->d_name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fmt::format("cannot read folder: {}", std::strerror(error));
  std::sort(out.names.begin(), out.names.end());
  return std::nullopt;
}

// Whether `path`, inside `root`, passes through a name starting with ".".
bool hidden_below(std::string_view path, std::string_view root) {
  std::string_view rest = path.substr(std::min(path.size(), root == "/" ? std::size_t{0} : root.size()));
  for (std::size_t at = rest.find('/'); at != std::string_view::npos; at = rest.find('/', at + 1)) {
    if (at + 1 < rest.size() && rest[at + 1] == '.') return true;
  }
  return false;
}

}  // namespace

WalkResult walk_folder(const std::string& root, WalkMemory& memory) {
  WalkResult result;
  auto skip = [&](const std::string& path, std::string why) {
    result.skipped.push_back({lossy_utf8(path), std::move(why)});
  };
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    skip(root, fmt::format("cannot read folder: {}", std::strerror(errno != 0 ? errno : ENOTDIR)));
    return result;
  }
  if (!memory.folders.insert({st.st_dev, st.st_ino}).second) return result;
  // Depth first, names in order: a stack of folders still to read, each
  // pushed in reverse so that the first name comes out first.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    OpenFolder open;
    if (auto why = open_folder(folder, open)) {
      skip(folder, std::move(*why));
      continue;
    }
    std::vector<std::string> subfolders;
    for (const std::string& name : open.names) {
      std::string path = joined(folder, name);
      if (::fstatat(open.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read: nothing to take.
        if (errno != ENOENT) skip(path, fmt::format("cannot read: {}", std::strerror(errno)));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        auto target = canonical_path(path);
        if (!target) {
          skip(path, fmt::format("a link that leads nowhere: {}", std::strerror(errno)));
          continue;
        }
        if (!within_folder(*target, root)) {
          skip(path, "a link that leads outside the folder");
          continue;
        }
        // What the walk leaves out by its name is not taken through a link.
        if (hidden_below(*target, root)) {
          skip(path, "a link to a name starting with \".\"");
          continue;
        }
        if (::stat(target->c_str(), &st) != 0) continue;
        path = std::move(*target);
      }
      if (S_ISDIR(st.st_mode)) {
        if (memory.folders.insert({st.st_dev, st.st_ino}).second) subfolders.push_back(std::move(path));
      } else if (S_ISREG(st.st_mode)) {
        if (memory.files.insert({st.st_dev, st.st_ino}).second) result.files.push_back(std::move(path));
      } else {
        skip(path, "not a regular file");
      }
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
  return result;
}

}  // namespace tavro
