#include "commands/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commands/ingest.h"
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

// The names in a folder, sorted, leaving out "." names; or errno.
std::expected<std::vector<std::string>, int> names_in(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  std::sort(names.begin(), names.end());
  return names;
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
    auto names = names_in(folder);
    if (!names) {
      skip(folder, fmt::format("cannot read folder: {}", std::strerror(names.error())));
      continue;
    }
    std::vector<std::string> subfolders;
    for (const std::string& name : *names) {
      std::string path = joined(folder, name);
      if (::lstat(path.c_str(), &st) != 0) {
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
