#include "backends/local_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "text/lower.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// The row's own key is a declared column, so that a VACUUM keeps it: the
// full-text indexes refer to documents by it.
std::expected<void, SqliteFailure> read_rows(SqliteStatement& stmt, const LocalIndex::RowVisitor& visit) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    // The file's text is checked as an answer's is: bytes that are no UTF-8
    // go no further than here.
    auto text = [&](int column) {
      std::string_view bytes = stmt.text(column);
      return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
    };
    IndexRow found{stmt.integer(0), text(1), text(2), text(3), text(4)};
    if (!visit(std::move(found))) return {};
  }
}

std::expected<void, SqliteFailure> each_row(SqliteStatement& stmt, const LocalIndex::RowVisitor& visit) {
  auto read = read_rows(stmt, visit);
  // A read stopped early would otherwise hold its snapshot open.
  stmt.reset();
  return read;
}

constexpr const char* kLayout =
    "CREATE TABLE documents(n INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL, "
    "body TEXT NOT NULL, source TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE words USING fts5(title, body, content='documents', content_rowid='n', "
    "tokenize='porter unicode61 remove_diacritics 2');"
    // Contentless and without positions: which documents hold each run of
    // the lower-cased text, never a second copy of the text. A phrase's
    // candidates hold all of its runs; the search then checks the text.
    "CREATE VIRTUAL TABLE grams USING fts5(title, body, content='', detail=none, "
    "tokenize='trigram case_sensitive 1');";

}  // namespace

std::string fts5_string(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string phrase_folded(std::string_view text) {
  std::string lowered = unicode_lower(text);
  // Lower-casing writes a capital sigma at a word's end as final sigma:
  // both forms are one letter here, so that a phrase cut from a word finds
  // it wherever the word ends.
  constexpr std::string_view kFinal = "\u03C2", kSigma = "\u03C3";
  for (std::size_t at = lowered.find(kFinal); at != std::string::npos; at = lowered.find(kFinal, at + 2)) {
    lowered.replace(at, 2, kSigma);
  }
  return lowered;
}

std::expected<LocalIndex::State, SqliteFailure> LocalIndex::state(std::int64_t& version) {
  auto app = db_->number("PRAGMA application_id");
  if (!app) return std::unexpected(std::move(app.error()));
  auto ver = db_->number("PRAGMA user_version");
  if (!ver) return std::unexpected(std::move(ver.error()));
  version = *ver;
  if (*app == kApplicationId) {
    if (*ver > kVersion) return State::Newer;
    // The tables this tool reads, as it laid them out: a file whose schema
    // cannot be read, or lacks one of them, is refused before anything in
    // it changes (its journal mode included).
    auto tables = db_->prepare("SELECT d.n, d.id, d.title, d.body, d.source FROM documents d, words, grams LIMIT 0");
    if (!tables && tables.error().primary() == SQLITE_ERROR) {
      return std::unexpected(SqliteFailure{SQLITE_CORRUPT, std::move(tables.error().said)});
    }
    if (!tables) return std::unexpected(std::move(tables.error()));
    return State::Ready;
  }
  auto objects = db_->number("SELECT count(*) FROM sqlite_schema");
  if (!objects) return std::unexpected(std::move(objects.error()));
  return *app == 0 && *objects == 0 ? State::Empty : State::Foreign;
}

std::expected<LocalIndex::State, SqliteFailure> LocalIndex::begin_writing(std::int64_t& version) {
  // Outside any transaction, as SQLite requires; it stays so in the file.
  if (auto wal = db_->execute("PRAGMA journal_mode=WAL"); !wal) return std::unexpected(std::move(wal.error()));
  if (auto begun = db_->execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  auto found = state(version);
  if (found && *found == State::Empty) {
    auto made = lay_out();
    found = made ? std::expected<State, SqliteFailure>(State::Ready) : std::unexpected(std::move(made.error()));
  }
  if (!found || *found != State::Ready) roll_back();
  return found;
}

std::expected<void, SqliteFailure> LocalIndex::lay_out() {
  if (auto made = db_->execute(kLayout); !made) return made;
  std::string marks = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(kVersion) + ";";
  return db_->execute(marks.c_str());
}

std::expected<SqliteStatement*, SqliteFailure> LocalIndex::statement(std::string_view sql) {
  // An ingest runs the same few statements for every document: each is
  // prepared once per connection, and made ready again before each use.
  auto known = statements_.find(sql);
  if (known != statements_.end()) {
    known->second.reset();
    return &known->second;
  }
  auto made = db_->prepare(sql);
  if (!made) return std::unexpected(std::move(made.error()));
  return &statements_.emplace(std::string(sql), std::move(*made)).first->second;
}

std::expected<void, SqliteFailure> LocalIndex::begin_reading() { return db_->execute("BEGIN"); }

std::expected<void, SqliteFailure> LocalIndex::commit() { return db_->execute("COMMIT"); }

void LocalIndex::roll_back() {
  if (!db_->outside_transaction()) (void)db_->execute("ROLLBACK");
}

std::expected<std::optional<IndexRow>, SqliteFailure> LocalIndex::find(std::string_view id) {
  std::optional<IndexRow> found;
  auto visited = visit_rows("SELECT n, id, title, body, source FROM documents WHERE id = ?1", id, std::nullopt,
                            [&](IndexRow&& row) {
                              found = std::move(row);
                              return false;
                            });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return found;
}

std::expected<void, SqliteFailure> LocalIndex::run(std::string_view sql, std::int64_t n, std::string_view a,
                                                   std::string_view b) {
  auto stmt = statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  (*stmt)->bind(1, n).bind(2, a).bind(3, b);
  return (*stmt)->run();
}

std::expected<void, SqliteFailure> LocalIndex::erase(const IndexRow& old) {
  // Both indexes are told exactly the text they were given for the row.
  if (auto done = run("INSERT INTO words(words, rowid, title, body) VALUES('delete', ?1, ?2, ?3)", old.n, old.title,
                      old.body);
      !done) {
    return done;
  }
  if (auto done = run("INSERT INTO grams(grams, rowid, title, body) VALUES('delete', ?1, ?2, ?3)", old.n,
                      phrase_folded(old.title), phrase_folded(old.body));
      !done) {
    return done;
  }
  auto stmt = statement("DELETE FROM documents WHERE n = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  (*stmt)->bind(1, old.n);
  return (*stmt)->run();
}

std::expected<void, SqliteFailure> LocalIndex::put(const IndexRow& row, const std::optional<IndexRow>& old) {
  if (old) {
    if (auto erased = erase(*old); !erased) return erased;
  }
  auto insert = statement("INSERT INTO documents(id, title, body, source) VALUES(?1, ?2, ?3, ?4)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  (*insert)->bind(1, row.id).bind(2, row.title).bind(3, row.body).bind(4, row.source);
  if (auto ran = (*insert)->run(); !ran) return ran;
  std::int64_t n = db_->last_rowid();
  if (auto done = run("INSERT INTO words(rowid, title, body) VALUES(?1, ?2, ?3)", n, row.title, row.body); !done) {
    return done;
  }
  return run("INSERT INTO grams(rowid, title, body) VALUES(?1, ?2, ?3)", n, phrase_folded(row.title),
             phrase_folded(row.body));
}

std::expected<void, SqliteFailure> LocalIndex::phrase_candidates(std::string_view lowered, std::uint64_t every_up_to,
                                                                 const RowVisitor& visit) {
  // Every distinct run of three characters, each one FTS5 string, all of
  // them required. A few dozen narrow the candidates as far as more would.
  constexpr std::size_t kMostRuns = 48;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < lowered.size(); ++at) {
    if ((static_cast<unsigned char>(lowered[at]) & 0xC0) != 0x80) starts.push_back(at);
  }
  std::set<std::string_view> runs;
  std::string match;
  for (std::size_t i = 0; i + 3 <= starts.size() && runs.size() < kMostRuns; ++i) {
    std::size_t end = i + 3 < starts.size() ? starts[i + 3] : lowered.size();
    std::string_view run = lowered.substr(starts[i], end - starts[i]);
    // FTS5 reads a NUL as the end of its query: such a run is left out,
    // the check of the text still holds the phrase to it.
    if (run.find('\0') != std::string_view::npos || !runs.insert(run).second) continue;
    if (!match.empty()) match += ' ';
    match += fts5_string(run);
  }
  if (match.empty()) return all_documents(visit);
  std::optional<SqliteFailure> walk_failure;
  std::vector<std::int64_t> keys;
  auto listed = visit_rows("SELECT rowid, '', '', '', '' FROM grams WHERE grams MATCH ?1", match, std::nullopt,
                           [&](IndexRow&& row) {
                             keys.push_back(row.n);
                             return true;
                           });
  if (!listed) return listed;
  // Each candidate's text is read only as its turn in id order comes, so
  // that the search stops reading at its limit.
  bool more = true;
  auto read_text = [&](std::int64_t n) {
    return visit_rows("SELECT n, id, title, body, source FROM documents WHERE n = ?2", std::nullopt, n,
                      [&](IndexRow&& row) {
                        more = visit(std::move(row));
                        return false;
                      });
  };
  // A few candidates are put in id order by their ids; many, by a walk of
  // the id index (which costs what a few thousand look-ups do) that keeps
  // the candidates and ends with the search.
  constexpr std::size_t kSortedUpTo = 2000;
  if (keys.size() <= every_up_to) {
    // Every candidate is wanted: read in key order, the order of the file.
    for (std::size_t i = 0; i < keys.size() && more; ++i) {
      if (auto read = read_text(keys[i]); !read) return read;
    }
    return {};
  }
  if (keys.size() > kSortedUpTo) {
    std::sort(keys.begin(), keys.end());
    auto walked = visit_rows("SELECT n, id, '', '', '' FROM documents ORDER BY id", std::nullopt, std::nullopt,
                             [&](IndexRow&& row) {
                               if (!std::binary_search(keys.begin(), keys.end(), row.n)) return true;
                               auto read = read_text(row.n);
                               if (!read) walk_failure = std::move(read.error());
                               return read.has_value() && more;
                             });
    if (walk_failure) return std::unexpected(std::move(*walk_failure));
    return walked;
  }
  std::vector<std::pair<std::string, std::int64_t>> named;
  for (std::int64_t n : keys) {
    auto looked = visit_rows("SELECT n, id, '', '', '' FROM documents WHERE n = ?2", std::nullopt, n,
                             [&](IndexRow&& row) {
                               named.emplace_back(std::move(row.id), row.n);
                               return false;
                             });
    if (!looked) return looked;
  }
  std::sort(named.begin(), named.end());
  for (std::size_t i = 0; i < named.size() && more; ++i) {
    if (auto read = read_text(named[i].second); !read) return read;
  }
  return {};
}

std::expected<void, SqliteFailure> LocalIndex::all_documents(const RowVisitor& visit) {
  return visit_rows("SELECT n, id, title, body, source FROM documents ORDER BY id", std::nullopt, std::nullopt,
                    visit);
}

std::expected<void, SqliteFailure> LocalIndex::ranked_words(std::string_view match, double title_weight,
                                                            std::uint64_t limit, const RowVisitor& visit) {
  // The ranking reads the index alone; only the kept documents' text is read.
  auto stmt = statement(
      "SELECT d.n, d.id, d.title, d.body, d.source FROM "
      "(SELECT rowid AS r, bm25(words, ?2, 1.0) AS score FROM words WHERE words MATCH ?1 ORDER BY score LIMIT ?3) "
      "JOIN documents d ON d.n = r ORDER BY score");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  (*stmt)->bind(1, match);
  (*stmt)->bind_real(2, title_weight);
  (*stmt)->bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
  return each_row(**stmt, visit);
}

std::expected<void, SqliteFailure> LocalIndex::sources(const RowVisitor& visit) {
  return visit_rows("SELECT n, id, '', '', source FROM documents ORDER BY id", std::nullopt, std::nullopt, visit);
}

std::expected<void, SqliteFailure> LocalIndex::visit_rows(std::string_view sql, std::optional<std::string_view> text,
                                                          std::optional<std::int64_t> number,
                                                          const RowVisitor& visit) {
  auto stmt = statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (text) (*stmt)->bind(1, *text);
  if (number) (*stmt)->bind(2, *number);
  return each_row(**stmt, visit);
}

}  // namespace tavro
