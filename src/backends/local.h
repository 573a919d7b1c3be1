// The local backend: search, ingest and fetch in one SQLite file on this
// machine, with no server. An ingest run writes in one transaction that
// finish() commits, so a run killed part-way leaves the file as it was.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <sys/stat.h>

#include "backends/backend.h"
#include "backends/local_index.h"
#include "config/config.h"

namespace tavro {

// How long a run waits for another process's lock on the file.
inline constexpr std::chrono::milliseconds kLocalLockWait{5000};
// The title's weight in the words ranking, against the body's 1. FTS5
// weighs a column inside one BM25 score (its hits count that much more),
// not as a separate score scaled down as SurrealDB's title is; measured on
// ten thousand package descriptions, the title ranked best at a weight of
// 1 or more, and worst without it.
inline constexpr double kLocalTitleWeight = 1.0;

class LocalBackend : public Backend {
 public:
  explicit LocalBackend(RagConfig cfg, const std::atomic<bool>* cancel = nullptr,
                        std::chrono::milliseconds lock_wait = kLocalLockWait);
  BackendId id() const override { return BackendId::Local; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query, std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<IngestOutcome, BackendError> compare(const Document& doc) const override;
  std::expected<std::vector<StoredSource>, BackendError> stored_under(
      const std::vector<std::string>& folders) const override;
  std::expected<bool, BackendError> remove(const StoredSource& stored) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;
  std::optional<BackendError> finish() const override;

 private:
  std::expected<std::vector<RawHit>, SqliteFailure> find(LocalIndex& index, std::string_view query,
                                                        std::uint64_t limit) const;
  // The file opened for reading, or nothing when there is no index yet.
  std::expected<LocalIndex*, BackendError> reader() const;
  std::expected<LocalIndex::State, SqliteFailure> open_for_reading(std::unique_ptr<LocalIndex>& index,
                                                                   std::int64_t& version, bool immutable) const;
  // The file, made when missing, inside the run's write transaction.
  std::expected<LocalIndex*, BackendError> writer() const;
  std::expected<LocalIndex*, BackendError> start_writing() const;
  // A write failed: the transaction is gone, and so is every later write.
  BackendError stop_writing(const SqliteFailure& failed) const;
  BackendError failure(const SqliteFailure& failed) const;
  std::string shown_path() const;
  // The state of a file opened: an error unless it is an index this tool reads.
  std::optional<BackendError> refusal(LocalIndex::State state, std::int64_t version) const;
  std::optional<BackendError> not_a_file(const struct stat& st) const;

  RagConfig cfg_;
  std::string path_;  // absolute, so never read as a URI
  const std::atomic<bool>* cancel_;
  std::chrono::milliseconds lock_wait_;
  mutable std::unique_ptr<LocalIndex> index_;
  mutable bool writing_ = false;
  mutable bool read_empty_ = false;
  mutable std::optional<BackendError> broken_;
  // Whether an outcome of this run's writes was handed out.
  mutable bool reported_ = false;
};

}  // namespace tavro
