/*
 * Deletes from each backend the documents whose source files no longer exist, and enters the
 * outcomes in a shared report. A backend's own listing goes through removable, and what is left is
 * removed one document at a time in source order. Failures and exceptions from the listing or a
 * removal become warnings, so one backend's trouble does not cost the next its turn. The cancel
 * flag is read before each backend and before each real removal.
 */
#include "commands/prune.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "backends/guard.h"
#include "commands/documents.h"
#include "text/within.h"

namespace tavro {

bool file_gone(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so a link whose target is missing still counts as
  // there.
  if (::lstat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

namespace {

// Whether `path` is written as this tool writes a source: absolute, with no
// empty, "." or ".." component and no NUL. Any other text could name a
// place other than the folder its text starts with.
bool plain_absolute(std::string_view path) {
  // The size test comes first because front and back need a non-empty text; it also turns away "/"
  // alone.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  // Here `at` stands on a slash and `part` is the text up to the next one: "/n/../x" gives "n",
  // then "..", which fails.
  for (std::size_t at = 0; at != std::string_view::npos;) {
    std::size_t next = path.find('/', at + 1);
    std::string_view part = path.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (part.empty() || part == "." || part == "..") return false;
    at = next;
  }
  return true;
}

}  // namespace

std::vector<StoredSource> removable(std::vector<StoredSource> stored, const std::vector<std::string>& folders) {
  std::erase_if(stored, [&](const StoredSource& s) {
    bool under = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return within_folder(s.source, f); });
    // The tests on the text run before file_gone, so the disk is asked only about plain paths
    // under a folder whose id matches.
    return !under || !plain_absolute(s.source) || derive_doc_id(s.source) != s.id || !file_gone(s.source);
  });
  std::sort(stored.begin(), stored.end(), [](const StoredSource& a, const StoredSource& b) {
    return a.source != b.source ? a.source < b.source : a.id < b.id;
  });
  // The sort has put equal entries side by side, as unique needs; a document listed twice is then
  // removed once.
  stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
  return stored;
}

void warn_once(IngestReport& report, std::unordered_set<std::string>& warned, std::string_view backend,
               std::string message) {
  // The NUL keeps backend and text apart, so "ab" with "c" and "a" with "bc" make different keys.
  // The key copies the message before it is moved below.
  if (warned.insert(std::string(backend).append(1, '\0').append(message)).second) {
    report.warnings.push_back({backend, std::move(message)});
  }
}

void prune_stores(const std::vector<std::unique_ptr<Backend>>& backends, const std::vector<std::string>& folders,
                  bool dry_run, PruneReport out) {
  // A document that several stores removed is one entry with an outcome
  // for each.
  std::map<std::string, std::size_t> entry_of;
  auto record = [&](const StoredSource& s, std::string_view backend, IngestOutcome outcome) {
    // The map holds an index, not a pointer, because push_back may move the entries.
    auto [it, added] = entry_of.try_emplace(s.id, out.report.documents.size());
    if (added) out.report.documents.push_back({s.source, s.id, {}});
    out.report.documents[it->second].outcomes.push_back(
        {backend, dry_run ? planned_name(outcome) : name(outcome)});
  };
  auto cancelled = [&] { return out.cancel != nullptr && out.cancel->load(); };
  for (const auto& backend : backends) {
    if (cancelled()) return;
    std::string_view backend_name = backend->id().name();
    std::expected<std::vector<StoredSource>, BackendError> stored = std::unexpected(BackendError::protocol({}));
    try {
      stored = backend->stored_under(folders);
    } catch (...) {
      stored = std::unexpected(failure_from_exception(std::current_exception(), "listing"));
    }
    if (!stored) {
      warn_once(out.report, out.warned, backend_name,
                fmt::format("{} (listing what to remove failed; nothing was removed)", stored.error().display()));
      continue;
    }
    std::vector<StoredSource> gone = removable(std::move(*stored), folders);
    for (std::size_t i = 0; i < gone.size(); ++i) {
      const StoredSource& s = gone[i];
      if (dry_run) {
        record(s, backend_name, IngestOutcome::Removed);
        continue;
      }
      std::expected<bool, BackendError> removed = std::unexpected(BackendError::protocol({}));
      // A cancel partway is handled as a failed removal, so the documents left over are still
      // named in a warning.
      if (cancelled()) {
        removed = std::unexpected(BackendError::protocol("the ingest was cancelled"));
      } else {
        try {
          removed = backend->remove(s);
        } catch (...) {
          removed = std::unexpected(failure_from_exception(std::current_exception(), "removal"));
        }
      }
      if (!removed) {
        // The rest are not tried: a store that failed one (timed out, went
        // away) would make each of them wait for the same failure.
        std::size_t left = gone.size() - i;
        // `left` counts the failed document too: 3 gone and a failure at i = 1 leave 2.
        warn_once(out.report, out.warned, backend_name,
                  fmt::format("{} ({} {} whose files are gone {} not removed, from {} on; whether that one's own removal went "
                              "through is not known)",
                              removed.error().display(), left, left == 1 ? "document" : "documents",
                              left == 1 ? "was" : "were", s.source));
        break;
      }
      // A result of false is no failure: the document gets no entry and the loop goes on.
      if (*removed) record(s, backend_name, IngestOutcome::Removed);
    }
  }
}

}  // namespace tavro
