#include "commands/ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "backends/guard.h"
#include "commands/render.h"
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

// Reads a whole file of at most kMaxDocument bytes; on failure returns the
// system's description. A regular file's size is believed only as a reason
// to refuse early (a sparse file may claim any size): memory follows the
// bytes read, and a device or pipe that never ends is cut off at the bound.
std::expected<std::string, std::string> read_all(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  std::string data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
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

std::string canonical_or_typed(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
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
  Progress(Streams& streams, std::size_t total, const EnvLookup& env)
      : streams_(streams), total_(total),
        shown_(streams.err_is_terminal() && total > kQuietUpTo && env("TERM") != "dumb") {
    if (shown_ && streams.err_is_process()) wipe_on_interrupt_.emplace();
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
  std::size_t total_;
  bool shown_;
  std::optional<InterruptWipe> wipe_on_interrupt_;
};

}  // namespace

std::string derive_doc_id(std::string_view path) {
  return fmt::format("{:016x}{:016x}", fnv1a(path, 0xcbf29ce484222325ULL),
                     fnv1a(path, 0x55c5e55dfb685f30ULL));
}

std::expected<Document, RagError> load_document(const std::string& path) {
  auto cannot = [&](std::string_view why) {
    return std::unexpected(RagError::io(fmt::format("cannot read document {}: {}", lossy_utf8(path), why)));
  };
  try {
    auto bytes = read_all(path);
    if (!bytes) return cannot(bytes.error());
    Document doc;
    std::string canonical = canonical_or_typed(path);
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

int run_ingest(const std::vector<std::string>& paths, const std::vector<BackendId>& ids, bool json,
               Streams& streams, const Wiring& wiring) {
  std::vector<Document> docs;
  docs.reserve(paths.size());
  for (const std::string& path : paths) {
    auto doc = load_document(path);
    if (!doc) {
      streams.err(doc.error().display() + "\n");
      return doc.error().exit_code();
    }
    docs.push_back(std::move(*doc));  // into reserved room: a move, no allocation
  }
  std::vector<std::unique_ptr<Backend>> backends = wire_backends(ids, wiring);

  IngestReport report;
  report.documents.reserve(docs.size());
  Progress progress(streams, docs.size(), wiring.env);
  for (const Document& doc : docs) {
    IngestDocReport entry{doc.path, doc.doc_id, {}};
    for (const auto& backend : backends) {
      std::string_view backend_name = backend->id().name();
      progress.show(report.documents.size(), backend_name);
      std::expected<IngestOutcome, BackendError> outcome = std::unexpected(BackendError::protocol({}));
      try {
        outcome = backend->ingest(doc);
      } catch (...) {
        // One backend's trouble with one document is a warning, as any
        // failure of it is.
        outcome = std::unexpected(failure_from_exception(std::current_exception(), "ingest"));
      }
      if (outcome) {
        entry.outcomes.push_back({backend_name, name(*outcome)});
        continue;
      }
      Warning w{backend_name, outcome.error().display()};
      if (std::find(report.warnings.begin(), report.warnings.end(), w) == report.warnings.end()) {
        report.warnings.push_back(std::move(w));
      }
    }
    report.documents.push_back(std::move(entry));
  }
  progress.clear();
  render_ingest(report, json, streams);
  return 0;
}

}  // namespace tavro
