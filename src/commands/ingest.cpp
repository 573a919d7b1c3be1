#include "commands/ingest.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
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

// A backend that kept none of the run's writes: its outcomes are taken
// back, and a removal it alone reported goes from the list.
void forget_outcomes(IngestReport& report, std::unordered_set<std::string>& warned, std::string_view backend,
                     BackendError lost) {
  std::erase_if(report.documents, [&](IngestDocReport& entry) {
    bool removal = false;
    std::erase_if(entry.outcomes, [&](const IngestBackendOutcome& o) {
      if (o.backend != backend) return false;
      removal = removal || o.outcome == name(IngestOutcome::Removed);
      return true;
    });
    return removal && entry.outcomes.empty();
  });
  warn_once(report, warned, backend, lost.display());
}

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
  // A file named beside a folder that holds it is taken once, as named.
  for (const Document& doc : docs) {
    struct stat st {};
    if (::stat(doc.path.c_str(), &st) == 0) memory.files.insert({st.st_dev, st.st_ino});
  }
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
  for (const auto& backend : backends) {
    if (auto lost = backend->finish()) forget_outcomes(report, warned, backend->id().name(), std::move(*lost));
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
  if (options.prune && targets.folders.empty()) {
    streams.err("tavro-rag: --prune removes only from under folders, and none of the paths is one \u2014 try: "
                "tavro-rag ingest -r --prune notes/\n");
    return 2;
  }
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
