#include "commands/documents.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "text/utf8.h"

namespace tavro {
namespace {


constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

std::string too_large() {
  return fmt::format("{} (over {} MiB)", std::strerror(EFBIG), kMaxDocument / (1024 * 1024));
}

// Files of the kernel's process and system filesystems are views of live
// state, not documents, and /proc/self/environ alone would hand each backend
// the other's credentials. These two are mounted everywhere and readable by
// anyone; the other kernel filesystems are mounted for root or hold no one's
// secrets (cgroup limits and counters), so the rule stops here. It looks at
// the opened file, not the path: a link to an ordinary file, or /dev/fd/N
// for a pipe (a link through /proc), is still a document.
std::optional<std::string> kernel_file(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  const char* name = fs.f_type == PROC_SUPER_MAGIC ? "proc" : fs.f_type == SYSFS_MAGIC ? "sysfs" : nullptr;
  if (name == nullptr) return std::nullopt;
  return fmt::format("{} (a kernel file on {}, not a document)", std::strerror(EPERM), name);
}

// Reads a whole file of at most kMaxDocument bytes, and the canonical path
// of the very file read (`opened`, empty when it has none): a path resolved
// apart from the reading could have been switched to another file meanwhile.
// On failure returns the system's description. A regular file's size is
// believed only as a reason to refuse early (a sparse file may claim any
// size): memory follows the bytes read, and a device or pipe that never ends
// is cut off at the bound.
std::expected<std::string, std::string> read_all(const std::string& path, std::string& opened, Readable readable) {
  constexpr std::string_view kNotRegular = "not a regular file (only files are read here)";
  constexpr std::string_view kUnnamed = "the file read could not be named (is /proc mounted?)";
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  struct stat st {};
  int fd = -1;
  if (readable == Readable::RegularFiles) {
    // A device or FIFO is never opened for reading (opening a FIFO waits for
    // a writer, opening some devices acts): the path is pinned without
    // opening what it names, judged, and the very file judged is opened
    // through /proc. Without /proc the file opened could not be named
    // either, and a reader for someone else must know what it read.
    int pinned = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pinned < 0) return std::unexpected(std::strerror(errno));
    bool regular = ::fstat(pinned, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
      char same[64];
      std::snprintf(same, sizeof same, "/proc/self/fd/%d", pinned);
      fd = ::open(same, kFlags | O_NONBLOCK);
    }
    int error = errno;
    ::close(pinned);
    if (!regular) return std::unexpected(std::string(kNotRegular));
    if (fd < 0 && error == ENOENT) return std::unexpected(std::string(kUnnamed));
    if (fd < 0) return std::unexpected(std::strerror(error));
  } else {
    fd = ::open(path.c_str(), kFlags);
    if (fd < 0) return std::unexpected(std::strerror(errno));
  }
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (readable == Readable::RegularFiles && !regular) return std::unexpected(std::string(kNotRegular));
  opened = opened_path(fd);
  if (readable == Readable::RegularFiles && opened.empty()) {
    return std::unexpected(std::string(kUnnamed));
  }
  if (auto refused = kernel_file(fd)) return std::unexpected(std::move(*refused));
  std::string data;
  if (regular) {
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxDocument) return std::unexpected(too_large());
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::strerror(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxDocument) return std::unexpected(too_large());
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}


// The last component of the path as typed; empty when there is none.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return last;
}

}  // namespace

std::string opened_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] != '/') return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::string derive_doc_id(std::string_view path) {
  return fmt::format("{:016x}{:016x}", fnv1a(path, 0xcbf29ce484222325ULL),
                     fnv1a(path, 0x55c5e55dfb685f30ULL));
}

std::optional<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string resolved_where_it_exists(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::string out = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec) return {};
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::expected<Document, RagError> load_document(const std::string& path, Readable readable) {
  auto cannot = [&](std::string_view why) {
    return std::unexpected(RagError::io(fmt::format("cannot read document {}: {}", lossy_utf8(path), why)));
  };
  try {
    std::string opened;
    auto bytes = read_all(path, opened, readable);
    if (!bytes) return cannot(bytes.error());
    Document doc;
    std::string canonical = opened.empty() ? canonical_path(path).value_or(path) : std::move(opened);
    doc.path = lossy_utf8(canonical);
    std::string_view name = file_name(path);
    doc.title = name.empty() ? doc.path : lossy_utf8(name);
    // The id comes from the path's own bytes: for a valid UTF-8 path they
    // are the path text, and two names that differ only in invalid bytes
    // (shown alike, with U+FFFD) still address two records.
    doc.doc_id = derive_doc_id(canonical);
    doc.body = is_valid_utf8(*bytes) ? std::move(*bytes) : lossy_utf8(*bytes);
    return doc;
  } catch (const std::bad_alloc&) {
    // The document (with those before it) cannot be held.
    return cannot(std::strerror(ENOMEM));
  } catch (const std::length_error&) {
    return cannot(std::strerror(ENOMEM));
  }
}

std::expected<std::vector<Document>, RagError> load_documents(const std::vector<std::string>& paths,
                                                              Readable readable) {
  std::vector<Document> docs;
  docs.reserve(paths.size());
  for (const std::string& path : paths) {
    auto doc = load_document(path, readable);
    if (!doc) return std::unexpected(std::move(doc.error()));
    docs.push_back(std::move(*doc));  // into reserved room: a move, no allocation
  }
  return docs;
}

std::expected<Document, std::string> load_walked(const std::string& path) {
  try {
    std::string opened;
    auto bytes = read_all(path, opened, Readable::RegularFiles);
    if (!bytes) return std::unexpected(fmt::format("cannot read: {}", bytes.error()));
    if (opened != path) return std::unexpected(std::string("changed while the folder was walked: it now leads elsewhere"));
    constexpr std::size_t kFirstBlock = 8192;
    if (std::string_view(*bytes).substr(0, kFirstBlock).find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("not text: a NUL byte in its first 8 KiB"));
    }
    if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("not text: not valid UTF-8"));
    Document doc;
    doc.path = lossy_utf8(opened);
    doc.title = lossy_utf8(file_name(opened));
    doc.doc_id = derive_doc_id(opened);
    doc.body = std::move(*bytes);
    return doc;
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("cannot read: {}", std::strerror(ENOMEM)));
  } catch (const std::length_error&) {
    return std::unexpected(fmt::format("cannot read: {}", std::strerror(ENOMEM)));
  }
}

}  // namespace tavro
