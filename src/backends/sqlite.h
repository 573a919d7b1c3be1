// One SQLite connection and its prepared statements, owned and closed in
// one place, and SQLite's failures as one line a user can act on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace tavro {

// A failed SQLite call: its extended result code and SQLite's own words.
struct SqliteFailure {
  int code = 0;
  std::string said;
  // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT…).
  int primary() const { return code & 0xff; }
};

// One prepared statement of a connection. Texts bound stay the caller's:
// they must outlive the statement's next reset.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  ~SqliteStatement();

  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind_real(int index, double value);
  // true when a row is ready to read, false when the statement is done.
  std::expected<bool, SqliteFailure> step();
  // Runs the statement to its end, reading nothing.
  std::expected<void, SqliteFailure> run();
  // A column of the current row (a NULL reads as empty text or 0).
  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  // Ready to run again, with its bindings cleared.
  void reset();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection {
 public:
  enum class Access : std::uint8_t { Read, Write };
  // Opens the existing file at `path` (taken literally, never as a URI).
  // Read access still opens it for writing when it can, since a reader of
  // a write-ahead-logged file takes its locks in a shared-memory file;
  // a file that cannot be written is then opened read-only. A lock held by
  // another connection is waited on for up to `lock_wait`, and never past
  // `cancel` turning true, which also stops a statement under way.
  // `immutable` reads a file nothing can change (on a read-only file
  // system) without the lock files a write-ahead log needs beside it.
  static std::expected<std::unique_ptr<SqliteConnection>, SqliteFailure> open(
      const std::string& path, Access access, std::chrono::milliseconds lock_wait,
      const std::atomic<bool>* cancel = nullptr, bool immutable = false);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  std::expected<SqliteStatement, SqliteFailure> prepare(std::string_view sql);
  // Runs statements that take no parameters and return no rows.
  std::expected<void, SqliteFailure> execute(const char* sql);
  // The single integer the statement `sql` answers (a PRAGMA, a count).
  std::expected<std::int64_t, SqliteFailure> number(const char* sql);
  // Rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;
  std::int64_t last_rowid() const;
  // True while no transaction is open, also after SQLite ended one itself
  // on a failure.
  bool outside_transaction() const;

 private:
  SqliteConnection(sqlite3* db, Access access, std::chrono::milliseconds lock_wait, const std::atomic<bool>* cancel);
  static int wait_for_lock(void* self, int attempts);
  static int cancelled(void* self);
  sqlite3* db_;
  std::chrono::milliseconds lock_wait_;
  const std::atomic<bool>* cancel_;
};

}  // namespace tavro
