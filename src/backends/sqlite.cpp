#include "backends/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <thread>

namespace tavro {
namespace {

SqliteFailure failure_of(sqlite3* db, int code) {
  const char* said = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  // The connection's last error is this call's only when their primary
  // codes agree; otherwise the code returned is the one to trust.
  if ((extended & 0xff) != (code & 0xff)) extended = code;
  return {extended, said != nullptr ? said : sqlite3_errstr(code)};
}

constexpr std::chrono::milliseconds kLockPoll{10};

}  // namespace

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // The length is given, so a NUL inside the text is kept, not an end.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::bind_real(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

std::expected<bool, SqliteFailure> SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  SqliteFailure failed = failure_of(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(failed));
}

std::expected<void, SqliteFailure> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

std::string_view SqliteStatement::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteConnection::SqliteConnection(sqlite3* db, Access access, std::chrono::milliseconds lock_wait,
                                   const std::atomic<bool>* cancel)
    : db_(db), lock_wait_(lock_wait), cancel_(cancel) {
  sqlite3_busy_handler(db_, &SqliteConnection::wait_for_lock, this);
  // A reader stops at once when its caller gives up. A writer is never cut
  // off inside a statement, which would end its whole transaction: it is
  // stopped between documents instead.
  if (cancel_ != nullptr && access == Access::Read) {
    sqlite3_progress_handler(db_, 1000, &SqliteConnection::cancelled, this);
  }
  sqlite3_extended_result_codes(db_, 1);
  // The file is data, never code: no trigger or view a file may carry runs,
  // no function it names runs from its schema, and it cannot be written
  // past SQLite's own checks.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

std::expected<std::unique_ptr<SqliteConnection>, SqliteFailure> SqliteConnection::open(
    const std::string& path, Access access, std::chrono::milliseconds lock_wait, const std::atomic<bool>* cancel,
    bool immutable) {
  // No URI parsing and no creation: the caller makes the file itself, with
  // the permissions it wants.
  constexpr int kBase = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  if (immutable) {
    // The one URI built here: every byte of the path but letters, digits
    // and "/-._~" percent-encoded, so that nothing in it is a parameter.
    std::string uri = "file:";
    for (unsigned char c : path) {
      if (std::isalnum(c) != 0 || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
        uri += static_cast<char>(c);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        uri += '%';
        uri += kHex[c >> 4];
        uri += kHex[c & 15];
      }
    }
    uri += "?immutable=1";
    int rc = sqlite3_open_v2(uri.c_str(), &db, kBase | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      SqliteFailure failed = failure_of(db, rc);
      sqlite3_close_v2(db);
      return std::unexpected(std::move(failed));
    }
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(db, access, lock_wait, cancel));
  }
  int rc = sqlite3_open_v2(path.c_str(), &db, kBase | SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK && access == Access::Read && (rc & 0xff) != SQLITE_NOTADB) {
    sqlite3_close_v2(db);
    db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, kBase | SQLITE_OPEN_READONLY, nullptr);
  }
  if (rc != SQLITE_OK) {
    SqliteFailure failed = failure_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(failed));
  }
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db, access, lock_wait, cancel));
}

int SqliteConnection::wait_for_lock(void* self, int attempts) {
  const auto* c = static_cast<const SqliteConnection*>(self);
  if (c->cancel_ != nullptr && c->cancel_->load()) return 0;
  if (kLockPoll * attempts >= c->lock_wait_) return 0;
  std::this_thread::sleep_for(kLockPoll);
  return 1;
}

int SqliteConnection::cancelled(void* self) {
  const auto* c = static_cast<const SqliteConnection*>(self);
  return c->cancel_->load() ? 1 : 0;
}

std::expected<SqliteStatement, SqliteFailure> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db_, rc));
  return SqliteStatement(stmt);
}

std::expected<void, SqliteFailure> SqliteConnection::execute(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db_, rc));
  return {};
}

std::expected<std::int64_t, SqliteFailure> SqliteConnection::number(const char* sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? stmt->integer(0) : 0;
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

std::int64_t SqliteConnection::last_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::outside_transaction() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace tavro
