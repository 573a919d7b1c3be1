/*
 * Keeps documents in one SQLite file and answers searches, fetches and ingest runs from it,
 * turning SQLite's failures into messages that name the file. Reads go through reader(), which
 * opens the file when first needed; writes go through writer(), which opens one transaction that
 * later writes join and finish() commits. Both share index_, so reads made during a run see its
 * uncommitted documents. A failed write rolls the whole run back and is kept in broken_, which
 * refuses later writes. The methods are const, so this state is mutable, and nothing here locks it
 * against use from several threads.
 */
#include "backends/local.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "text/lower.h"
#include "text/snippet.h"
#include "text/utf8.h"
#include "text/within.h"
#include "text/words.h"

namespace tavro {
namespace {

// An empty path stays empty, which reader() and start_writing() report as not configured. With the
// working directory /home/u, "notes.db" becomes "/home/u/notes.db"; when that directory cannot be
// read, the path is kept as given.
std::string absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string whole = std::string(cwd) + "/" + path;
  std::free(cwd);
  return whole;
}

// The folders above `path` that are missing, made as the user's alone.
int make_parents(const std::string& path) {
  // The search starts at 1 to skip the root's slash. For "/a/b/x.db" this makes "/a", then "/a/b";
  // the last part is left for the caller to create.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // A folder that is already there is the usual case, so EEXIST is no failure; another error
    // stops the walk and is returned as the errno value.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// A phrase search's test, the same for every document it reads: the folded
// query inside the folded title or body.
bool holds(std::string_view text, std::string_view lowered) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  // Lower-casing can change the length of text outside ASCII, and sigma has two small forms, so
  // the text goes through the same folding as the query before they are compared.
  if (!ascii) return phrase_folded(text).find(lowered) != std::string::npos;
  // ASCII text lowers byte for byte into ASCII: compared in place, without
  // a lowered copy of a whole body for every document a short phrase reads.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // `lowered` must already be folded, since only the text's side is lowered here. std::search
  // returns the end both for "not found" and for an empty query in an empty text; the last test
  // makes the latter a match.
  return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(),
                     [&](char t, char q) { return lower(t) == q; }) != text.end() ||
         lowered.empty();
}

// Title and body are tested apart, so a phrase that begins in the title and ends in the body is no
// match.
bool holds(const IndexRow& row, std::string_view lowered) { return holds(row.title, lowered) || holds(row.body, lowered); }

// The query's words as one FTS5 expression: any of them matching.
std::string any_of(const std::vector<std::string>& words) {
  // The words red and or give "red" OR "or". The quotes make FTS5 take the second as a word to
  // look for, not as its operator. An empty list gives an empty expression, which find() avoids by
  // returning earlier.
  std::string match;
  for (const std::string& word : words) {
    if (!match.empty()) match += " OR ";
    match += fts5_string(word);
  }
  return match;
}

}  // namespace

// path_ is computed from cfg_, not from the moved-from parameter; this relies on cfg_ being
// declared before path_ in the class.
LocalBackend::LocalBackend(RagConfig cfg, const std::atomic<bool>* cancel, std::chrono::milliseconds lock_wait)
    : cfg_(std::move(cfg)), path_(absolute(cfg_.local_index.value_or(""))), cancel_(cancel), lock_wait_(lock_wait) {}

std::string LocalBackend::shown_path() const { return quoted_form(lossy_utf8(path_)); }

BackendError LocalBackend::failure(const SqliteFailure& failed) const {
  const std::string said = lossy_utf8(failed.said);
  switch (failed.primary()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // The flag is looked at first, so that a wait given up because of a cancel is not reported
      // as another process's lock.
      if (cancel_ != nullptr && cancel_->load()) return BackendError::unreachable("stopped: the call was cancelled");
      return BackendError::unreachable(fmt::format(
          "the local index {} is locked by another process writing to it; waited {} ms", shown_path(),
          lock_wait_.count()));
    case SQLITE_INTERRUPT: return BackendError::unreachable("stopped: the call was cancelled");
    case SQLITE_NOTADB:
      return BackendError::protocol(fmt::format(
          "{} is not a SQLite database, so not a local index: set TAVRO_RAG_INDEX to another file", shown_path()));
    case SQLITE_CORRUPT:
      return BackendError::protocol(fmt::format(
          "the local index {} is damaged ({}): move it aside and ingest again", shown_path(), said));
    case SQLITE_READONLY:
      return BackendError::unreachable(fmt::format("the local index {} is read-only here ({})", shown_path(), said));
    case SQLITE_FULL:
      return BackendError::unreachable(fmt::format("the disk holding the local index {} is full", shown_path()));
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return BackendError::unreachable(fmt::format("cannot open the local index {} ({})", shown_path(), said));
    case SQLITE_IOERR:
      // Its lock files, or the log, could not grow on a full disk.
      if (struct statvfs fs {}; ::statvfs(path_.c_str(), &fs) == 0 && fs.f_bavail * fs.f_frsize < 64 * 1024) {
        // Less than 64 KiB left for ordinary users counts as full. With 4096-byte units, 15 free
        // ones (61440 bytes) are full and 16 (65536 bytes) are not, and then the I/O error itself
        // is reported.
        return BackendError::unreachable(
            fmt::format("the disk holding the local index {} is full", shown_path()));
      }
      return BackendError::unreachable(
          fmt::format("reading or writing the local index {} failed ({})", shown_path(), said));
    default: return BackendError::protocol(fmt::format("the local index {}: {}", shown_path(), said));
  }
}

// An Empty file is accepted here because the callers treat it differently: reader() takes it as no
// index yet, while begin_writing() lays out the tables in it.
std::optional<BackendError> LocalBackend::refusal(LocalIndex::State state, std::int64_t version) const {
  switch (state) {
    case LocalIndex::State::Ready:
    case LocalIndex::State::Empty: return std::nullopt;
    case LocalIndex::State::Foreign:
      return BackendError::protocol(fmt::format(
          "{} is another program's SQLite database, not a local index: set TAVRO_RAG_INDEX to another file",
          shown_path()));
    case LocalIndex::State::Newer:
      return BackendError::protocol(fmt::format(
          "the local index {} was written by a newer tavro-rag (layout {}; this one reads up to {}): upgrade "
          "tavro-rag, or set TAVRO_RAG_INDEX to another file",
          shown_path(), version, LocalIndex::kVersion));
  }
  return std::nullopt;
}

std::optional<BackendError> LocalBackend::not_a_file(const struct stat& st) const {
  // A pipe or a device would leave SQLite waiting on its first read.
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return BackendError::protocol(fmt::format(
      "{} is not a regular file, so not a local index: set TAVRO_RAG_INDEX to another file", shown_path()));
}

// The pointer belongs to index_ and dies when start_writing() or finish() resets it, so it must
// not be kept across calls. Null without an error means there is no index to read yet.
std::expected<LocalIndex*, BackendError> LocalBackend::reader() const {
  if (index_) return read_empty_ ? nullptr : index_.get();
  if (path_.empty()) {
    return std::unexpected(BackendError::not_configured(
        "set TAVRO_RAG_INDEX (or HOME) to say where the local index file is"));
  }
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    // A missing file is not remembered, so a later call looks again and finds an index made in
    // between. Other errors, such as a folder that may not be entered, are reported.
    if (errno == ENOENT) return nullptr;
    return std::unexpected(BackendError::unreachable(
        fmt::format("cannot open the local index {} ({})", shown_path(), std::strerror(errno))));
  }
  if (auto odd = not_a_file(st)) return std::unexpected(std::move(*odd));
  std::unique_ptr<LocalIndex> index;
  std::int64_t version = 0;
  auto state = open_for_reading(index, version, false);
  // On a read-only file system the lock files of the write-ahead log
  // cannot be made; nothing can change the file there either, so it is
  // read as it stands.
  struct statvfs fs {};
  // Both conditions are needed: a file that cannot be opened on a writable file system may still
  // be changed by another process, and reading it as immutable would skip the locks that guard
  // against that.
  if (!state && state.error().primary() == SQLITE_CANTOPEN && ::statvfs(path_.c_str(), &fs) == 0 &&
      (fs.f_flag & ST_RDONLY) != 0) {
    state = open_for_reading(index, version, true);
  }
  if (!state) return std::unexpected(failure(state.error()));
  if (auto refused = refusal(*state, version)) return std::unexpected(std::move(*refused));
  // index_ is set only after the state is accepted, so a refused file is opened and refused again
  // on the next call. An empty database is kept open, with read_empty_ making later calls answer
  // null.
  read_empty_ = *state == LocalIndex::State::Empty;
  index_ = std::move(index);
  return read_empty_ ? nullptr : index_.get();
}

std::expected<LocalIndex::State, SqliteFailure> LocalBackend::open_for_reading(std::unique_ptr<LocalIndex>& index,
                                                                              std::int64_t& version,
                                                                              bool immutable) const {
  auto db = SqliteConnection::open(path_, SqliteConnection::Access::Read, lock_wait_, cancel_, immutable);
  if (!db) return std::unexpected(std::move(db.error()));
  index = std::make_unique<LocalIndex>(std::move(*db));
  // SQLite puts off reading the file until the first statement, so a file that is no database may
  // show itself here and not in open(). The caller therefore handles both failures alike.
  return index->state(version);
}

std::expected<LocalIndex*, BackendError> LocalBackend::writer() const {
  // The first failure is repeated for later writes. Starting again would commit the documents
  // after the failure while those before it were rolled back.
  if (broken_) return std::unexpected(*broken_);
  if (writing_) return index_.get();
  auto started = start_writing();
  // A failure to start is kept too, so a locked file costs one lock wait and not one for each
  // document.
  if (!started) broken_ = started.error();
  return started;
}

std::expected<LocalIndex*, BackendError> LocalBackend::start_writing() const {
  if (path_.empty()) {
    return std::unexpected(BackendError::not_configured(
        "set TAVRO_RAG_INDEX (or HOME) to say where the local index file is"));
  }
  // A new file is the user's alone, as is a folder made for it.
  if (int failed = make_parents(path_); failed != 0) {
    return std::unexpected(BackendError::unreachable(
        fmt::format("cannot make the folder of the local index {} ({})", shown_path(), std::strerror(failed))));
  }
  // Creating the file here, before SQLite does, gives it mode 0600 from the start. O_EXCL leaves
  // an existing file alone and reports EEXIST, also for a symbolic link, which the checks below
  // then follow. If a later step fails, the zero-byte file left behind reads as an empty index.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return std::unexpected(BackendError::unreachable(
        fmt::format("cannot make the local index {} ({})", shown_path(), std::strerror(errno))));
  } else if (struct stat st {}; ::stat(path_.c_str(), &st) == 0 && not_a_file(st)) {
    return std::unexpected(*not_a_file(st));
  } else if (::access(path_.c_str(), W_OK) != 0) {
    return std::unexpected(BackendError::unreachable(
        fmt::format("the local index {} cannot be written ({})", shown_path(), std::strerror(errno))));
  }
  // Closes a connection that reader() may have opened, as the run needs one with write access. On
  // failure below, index_ stays null and the next read opens the file anew.
  index_.reset();
  auto db = SqliteConnection::open(path_, SqliteConnection::Access::Write, lock_wait_, cancel_);
  if (!db) return std::unexpected(failure(db.error()));
  auto index = std::make_unique<LocalIndex>(std::move(*db));
  // Another program's database is refused before anything in it changes,
  // its journal mode included.
  std::int64_t version = 0;
  auto state = index->state(version);
  if (!state) return std::unexpected(failure(state.error()));
  if (auto refused = refusal(*state, version)) return std::unexpected(std::move(*refused));
  // Switches the journal mode, takes the write lock and lays out an empty file. It reads the state
  // again under the lock, because another process may have changed the file since the check above;
  // hence the second refusal.
  state = index->begin_writing(version);
  if (!state) return std::unexpected(failure(state.error()));
  if (auto refused = refusal(*state, version)) return std::unexpected(std::move(*refused));
  // Set only once the transaction is open and the layout accepted, so writing_ implies that index_
  // holds the run's connection.
  index_ = std::move(index);
  writing_ = true;
  read_empty_ = false;
  return index_.get();
}

// Call it only after writer() or a check of writing_, as index_ must be set. The rollback drops
// the whole run's documents, not just the one that failed. writing_ stays true, but finish() tests
// broken_ first and commits nothing.
BackendError LocalBackend::stop_writing(const SqliteFailure& failed) const {
  index_->roll_back();
  broken_ = failure(failed);
  return *broken_;
}

std::expected<std::vector<RawHit>, BackendError> LocalBackend::search(std::string_view query,
                                                                     std::uint64_t limit) const {
  auto index = reader();
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index == nullptr) {
    return std::unexpected(BackendError::not_configured(fmt::format(
        "no local index at {} yet \u2014 try: tavro-rag ingest --local notes.md", shown_path())));
  }
  // One snapshot for the whole search: what a listing names and the texts
  // read after it belong together, and the file's lock is taken once.
  bool own_snapshot = !(*index)->in_transaction();
  // During an ingest run a transaction is already open, and SQLite does not nest BEGIN; the search
  // then reads inside the run's own.
  if (own_snapshot) {
    if (auto begun = (*index)->begin_reading(); !begun) return std::unexpected(failure(begun.error()));
  }
  auto hits = find(**index, query, limit);
  // Ends the snapshot before the result is tested, so a failed search releases it too. Without the
  // condition, a search during a run would roll back the documents written so far.
  if (own_snapshot) (*index)->roll_back();
  if (!hits) return std::unexpected(failure(hits.error()));
  return std::move(*hits);
}

std::expected<std::vector<RawHit>, SqliteFailure> LocalBackend::find(LocalIndex& index, std::string_view query,
                                                                    std::uint64_t limit) const {
  std::vector<RawHit> hits;
  std::expected<void, SqliteFailure> read;
  if (cfg_.match == MatchMode::Words) {
    std::vector<std::string> words = query_words(query);
    // A query without words finds nothing, and no empty MATCH expression reaches FTS5.
    if (words.empty()) return hits;
    read = index.ranked_words(any_of(words), kLocalTitleWeight, limit, [&](IndexRow&& row) {
      hits.push_back({std::move(row.id), std::move(row.title), words_snippet(row.body, words)});
      return true;
    });
  } else {
    // Three characters make the shortest run the index holds; a shorter
    // phrase reads every document.
    std::string lowered = phrase_folded(query);
    auto keep = [&](IndexRow&& row) {
      // The index only proposes candidates. "abcd" is looked up as the runs "abc" and "bcd", which
      // the text "abc bcd" also holds without holding the phrase; returning true passes over it
      // and goes on.
      if (!holds(row, lowered)) return true;
      std::string cut = snippet(row.body, query);
      hits.push_back({std::move(row.id), std::move(row.title), std::move(cut)});
      return hits.size() < limit;
    };
    // "ab" equals its own first two characters, so all documents are read; "abc" does not, so the
    // index is asked. The limit passed on lets a candidate list no longer than it be read in file
    // order, which the sort below puts right.
    read = first_code_points(lowered, 2).size() == lowered.size() ? index.all_documents(keep)
                                                                  : index.phrase_candidates(lowered, limit, keep);
    // Hits that came in the file's order, all of them, go out in id order.
    std::sort(hits.begin(), hits.end(), [](const RawHit& a, const RawHit& b) { return a.id < b.id; });
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return hits;
}

std::expected<IngestOutcome, BackendError> LocalBackend::ingest(const Document& doc) const {
  auto index = writer();
  if (!index) return std::unexpected(std::move(index.error()));
  auto old = (*index)->find(doc.doc_id);
  if (!old) return std::unexpected(stop_writing(old.error()));
  // The body alone decides, as in compare(): a new title or path with the same body leaves the
  // stored row as it is.
  if (*old && (*old)->body == doc.body) {
    // Unchanged counts as reported too: the row it was compared with may be one this run wrote
    // earlier, which a rollback would take away.
    reported_ = true;
    return IngestOutcome::Unchanged;
  }
  // The 0 is a placeholder, as put() lets SQLite choose the row's key. The old row goes along
  // because its exact text is needed to take it out of the full-text indexes.
  if (auto put = (*index)->put({0, doc.doc_id, doc.title, doc.body, doc.path}, *old); !put) {
    return std::unexpected(stop_writing(put.error()));
  }
  reported_ = true;
  return *old ? IngestOutcome::Updated : IngestOutcome::Created;
}

// Foretells what ingest() would answer, without creating the file or starting a transaction. With
// no index yet, the document would be new.
std::expected<IngestOutcome, BackendError> LocalBackend::compare(const Document& doc) const {
  auto index = reader();
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index == nullptr) return IngestOutcome::Created;
  auto old = (*index)->find(doc.doc_id);
  if (!old) return std::unexpected(failure(old.error()));
  if (!*old) return IngestOutcome::Created;
  return (*old)->body == doc.body ? IngestOutcome::Unchanged : IngestOutcome::Updated;
}

std::expected<std::vector<StoredSource>, BackendError> LocalBackend::stored_under(
    const std::vector<std::string>& folders) const {
  // After a failed write the rollback has undone the run, so a list of stored sources would no
  // longer match the outcomes already handed out.
  if (broken_) return std::unexpected(*broken_);
  auto index = reader();
  if (!index) return std::unexpected(std::move(index.error()));
  std::vector<StoredSource> found;
  if (*index == nullptr) return found;
  auto read = (*index)->sources([&](IndexRow&& row) {
    for (const std::string& folder : folders) {
      if (within_folder(row.source, folder)) {
        found.push_back({std::move(row.id), std::move(row.source)});
        // One match is enough: with the folders /a and /a/b, a source under /a/b is listed once.
        break;
      }
    }
    return true;
  });
  // During a run a failed read ends the run as a failed write does; outside one there is nothing
  // to roll back.
  if (!read) return std::unexpected(writing_ ? stop_writing(read.error()) : failure(read.error()));
  return found;
}

std::expected<bool, BackendError> LocalBackend::remove(const StoredSource& stored) const {
  auto index = writer();
  if (!index) return std::unexpected(std::move(index.error()));
  auto old = (*index)->find(stored.id);
  if (!old) return std::unexpected(stop_writing(old.error()));
  // The row may have been replaced since it was listed. If its source now differs, it belongs to
  // another file and is kept.
  if (!*old || (*old)->source != stored.source) return false;
  if (auto erased = (*index)->erase(**old); !erased) return std::unexpected(stop_writing(erased.error()));
  reported_ = true;
  return true;
}

std::expected<std::optional<StoredDocument>, BackendError> LocalBackend::fetch(std::string_view id) const {
  auto index = reader();
  if (!index) return std::unexpected(std::move(index.error()));
  // No index and an unknown id give the same answer, nothing found, whereas search() reports a
  // missing index as an error.
  if (*index == nullptr) return std::nullopt;
  auto row = (*index)->find(id);
  if (!row) return std::unexpected(failure(row.error()));
  if (!*row) return std::nullopt;
  return StoredDocument{std::move((*row)->id), std::move((*row)->title), std::move((*row)->body)};
}

std::optional<BackendError> LocalBackend::finish() const {
  std::optional<BackendError> lost;
  if (broken_) {
    // Said already, by the call that failed; it undoes what was reported
    // before it, if anything was.
    if (reported_) lost = *broken_;
  } else if (writing_) {
    // Until this succeeds, the outcomes handed out are provisional. A failed commit can leave the
    // transaction open, so it is rolled back before the connection closes.
    if (auto committed = index_->commit(); !committed) {
      index_->roll_back();
      lost = failure(committed.error());
    }
  }
  // A later write then starts a transaction of its own, unless broken_ is set, which outlasts this
  // call.
  writing_ = false;
  // Closing the last connection folds the write-ahead log into the file.
  index_.reset();
  if (!lost) return std::nullopt;
  lost->message = "nothing this run wrote to the local index was kept: " + lost->message;
  return lost;
}

}  // namespace tavro
