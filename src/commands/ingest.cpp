#include "commands/ingest.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "backends/guard.h"
#include "commands/prune.h"
#include "commands/render.h"
#include "commands/walk.h"
#include "text/utf8.h"
#include "text/within.h"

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

// The canonical path of the file open on `fd`, as the kernel names it; empty
// when it has none (a pipe) or /proc is not there.
std::string opened_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] != '/') return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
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

// A one-line indicator on a terminal's standard error for ingests of more
// than a handful of documents: rewritten in place, and wiped before the
// report so that only the report and the warnings remain. A terminal that
// declares itself "dumb" cannot rewrite a line, so none is shown there.
// Ctrl-C while the line shows wipes it before the process ends.
class Progress {
 public:
  Progress(Streams& streams, const EnvLookup& env)
      : streams_(streams), shown_(streams.err_is_terminal() && env("TERM") != "dumb") {}

  // Once the number of files is known.
  void start(std::size_t total) {
    total_ = total;
    shown_ = shown_ && total > kQuietUpTo;
    if (shown_ && streams_.err_is_process()) wipe_on_interrupt_.emplace();
  }

  void show(std::size_t done, std::string_view backend) {
    if (shown_) streams_.err_control(fmt::format("\r\x1b[Kingest {}/{} ({})", done, total_, backend));
  }
  void clear() {
    if (shown_) streams_.err_control("\r\x1b[K");
    wipe_on_interrupt_.reset();
  }

 private:
  static constexpr std::size_t kQuietUpTo = 5;
  Streams& streams_;
  std::size_t total_ = 0;
  bool shown_;
  std::optional<InterruptWipe> wipe_on_interrupt_;
};

}  // namespace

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

IngestTargets sort_targets(const std::vector<std::string>& paths, bool recursive) {
  IngestTargets targets;
  for (const std::string& path : paths) {
    struct stat st {};
    if (!recursive || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      targets.files.push_back(path);
      continue;
    }
    std::string folder = canonical_path(path).value_or(path);
    auto holder = std::find_if(targets.folders.begin(), targets.folders.end(),
                               [&](const std::string& f) { return within_folder(folder, f); });
    if (holder != targets.folders.end()) {
      targets.notes.push_back({lossy_utf8(path), *holder == folder
                                                     ? std::string("given twice: walked once")
                                                     : fmt::format("inside {}, given too: walked once",
                                                                   lossy_utf8(*holder))});
      continue;
    }
    // A folder given after one it holds takes its place.
    std::erase_if(targets.folders, [&](const std::string& f) {
      if (!within_folder(f, folder)) return false;
      targets.notes.push_back({lossy_utf8(f), fmt::format("inside {}, given too: walked once", lossy_utf8(folder))});
      return true;
    });
    targets.folders.push_back(std::move(folder));
  }
  return targets;
}

namespace {

// Offers one document to each backend in turn, into the report.
class Offer {
 public:
  Offer(const std::vector<std::unique_ptr<Backend>>& backends, IngestReport& report,
        std::unordered_set<std::string>& warned, const IngestHooks& hooks, bool dry_run)
      : backends_(backends), report_(report), warned_(warned), hooks_(hooks), dry_run_(dry_run) {}

  // `done`: the files taken so far.
  void operator()(const Document& doc, std::size_t done) {
    IngestDocReport entry{doc.path, doc.doc_id, {}};
    for (const auto& backend : backends_) {
      std::string_view backend_name = backend->id().name();
      if (hooks_.before_backend) hooks_.before_backend(done, backend_name);
      std::expected<IngestOutcome, BackendError> outcome = std::unexpected(BackendError::protocol({}));
      try {
        outcome = dry_run_ ? backend->compare(doc) : backend->ingest(doc);
      } catch (...) {
        // One backend's trouble with one document is a warning, as any
        // failure of it is.
        outcome = std::unexpected(failure_from_exception(std::current_exception(), "ingest"));
      }
      if (outcome) {
        entry.outcomes.push_back({backend_name, dry_run_ ? planned_name(*outcome) : name(*outcome)});
      } else {
        warn_once(report_, warned_, backend_name, outcome.error().display());
      }
    }
    report_.documents.push_back(std::move(entry));
  }

 private:
  const std::vector<std::unique_ptr<Backend>>& backends_;
  IngestReport& report_;
  std::unordered_set<std::string>& warned_;
  const IngestHooks& hooks_;
  bool dry_run_;
};

}  // namespace

IngestReport ingest_report(const std::vector<Document>& docs, const std::vector<BackendId>& ids,
                           const Wiring& wiring, const IngestHooks& hooks, const IngestTargets& walk,
                           IngestOptions options) {
  IngestReport report;
  report.walked = !walk.folders.empty();
  report.skipped = walk.notes;
  // Only the paths of the files found are held; each is read when its turn
  // comes.
  WalkMemory memory;
  std::vector<std::string> files;
  for (const std::string& folder : walk.folders) {
    WalkResult found = walk_folder(folder, memory);
    files.insert(files.end(), std::make_move_iterator(found.files.begin()), std::make_move_iterator(found.files.end()));
    report.skipped.insert(report.skipped.end(), std::make_move_iterator(found.skipped.begin()),
                          std::make_move_iterator(found.skipped.end()));
  }
  std::size_t total = docs.size() + files.size();
  if (hooks.started) hooks.started(total);
  std::vector<std::unique_ptr<Backend>> backends = wire_backends(ids, wiring);
  {
    std::vector<std::string> expected;
    expected.reserve(total);
    for (const Document& doc : docs) expected.push_back(doc.doc_id);
    for (const std::string& file : files) expected.push_back(derive_doc_id(file));
    for (const auto& backend : backends) backend->expect(expected);
  }
  report.documents.reserve(total);
  // Each distinct warning is kept once, in the order first met. Repeats are
  // found in this set, not by a scan of the list: tens of thousands of
  // documents failing each in its own words (Joplin names the note) would
  // make that scan cost time quadratic in their number. A key is the
  // backend's name, a NUL, then the text.
  std::unordered_set<std::string> warned;
  Offer offer(backends, report, warned, hooks, options.dry_run);
  auto cancelled = [&] { return hooks.cancel != nullptr && hooks.cancel->load(); };
  std::size_t done = 0;
  for (const Document& doc : docs) {
    if (cancelled()) break;
    offer(doc, done++);
    if (hooks.document_done) hooks.document_done(done, total, doc.path);
  }
  for (const std::string& file : files) {
    if (cancelled()) break;
    auto doc = load_walked(file);
    if (doc) {
      offer(*doc, done);
    } else {
      report.skipped.push_back({lossy_utf8(file), std::move(doc.error())});
    }
    ++done;
    if (hooks.document_done) hooks.document_done(done, total, lossy_utf8(file));
  }
  if (options.prune && !walk.folders.empty() && !cancelled()) {
    prune_stores(backends, walk.folders, options.dry_run, {report, warned, hooks.cancel});
  }
  return report;
}

int run_ingest(const std::vector<std::string>& paths, const std::vector<BackendId>& ids, bool json,
               Streams& streams, const Wiring& wiring, std::optional<MatchMode> match, bool recursive,
               IngestOptions options) {
  auto matched = with_match(wiring, match);
  if (!matched) {
    streams.err("tavro-rag: " + matched.error() + "\n");
    return 2;
  }
  IngestTargets targets = sort_targets(paths, recursive);
  auto docs = load_documents(targets.files);
  if (!docs) {
    streams.err(docs.error().display() + "\n");
    return docs.error().exit_code();
  }
  Progress progress(streams, wiring.env);
  IngestHooks hooks;
  hooks.started = [&](std::size_t total) { progress.start(total); };
  hooks.before_backend = [&](std::size_t done, std::string_view backend) { progress.show(done, backend); };
  IngestReport report = ingest_report(*docs, ids, *matched, hooks, targets, options);
  progress.clear();
  render_ingest(report, json, streams);
  return 0;
}

}  // namespace tavro
