// The local index file: its tables, and the reads and writes the local
// backend makes of them. One row per document, under the same id the other
// stores use, with two full-text indexes over its title and body: one of
// stemmed, case- and accent-folded words, ranked by BM25, and one of the
// lower-cased text's three-character runs, which finds any substring of
// three or more characters without reading every document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backends/sqlite.h"

namespace tavro {

// The text as a phrase search compares it: lower-cased with Unicode's full
// mapping, and the final sigma written as the other.
std::string phrase_folded(std::string_view text);

// `text` as one FTS5 string: between double quotes, each quote doubled, so
// that nothing in it is query syntax.
std::string fts5_string(std::string_view text);

struct IndexRow {
  std::int64_t n = 0;  // the row's own key inside the file
  std::string id, title, body, source;
};

class LocalIndex {
 public:
  // What sits in the file, as its header says.
  enum class State : std::uint8_t {
    Ready,    // an index this tool reads
    Empty,    // a database with nothing in it yet
    Foreign,  // another program's database
    Newer,    // an index of a later layout than this tool knows
  };
  static constexpr std::int64_t kVersion = 1;
  // "tavr" in the header's application id field.
  static constexpr std::int64_t kApplicationId = 0x74617672;

  explicit LocalIndex(std::unique_ptr<SqliteConnection> db) : db_(std::move(db)) {}

  // The file's state; `version` gets its layout version.
  std::expected<State, SqliteFailure> state(std::int64_t& version);
  // Opens the one write transaction of a run, after switching the file to
  // a write-ahead log (so that searches go on while it is open), and lays
  // out the tables when the file is empty. Waits for another writer's lock
  // within the connection's bound. `state` is the file's, read inside the
  // transaction.
  std::expected<State, SqliteFailure> begin_writing(std::int64_t& version);
  // One snapshot for several reads, until roll_back().
  std::expected<void, SqliteFailure> begin_reading();
  std::expected<void, SqliteFailure> commit();
  void roll_back();
  bool in_transaction() const { return !db_->outside_transaction(); }

  std::expected<std::optional<IndexRow>, SqliteFailure> find(std::string_view id);
  // Stores `row` (its n ignored) in place of `old` when there is one.
  std::expected<void, SqliteFailure> put(const IndexRow& row, const std::optional<IndexRow>& old);
  std::expected<void, SqliteFailure> erase(const IndexRow& old);

  using RowVisitor = std::function<bool(IndexRow&&)>;  // false stops
  // Documents whose folded title or body may hold `lowered` (three or more
  // characters): every one that does, and possibly more. In id order, but
  // in the file's order when there are no more than `every_up_to` of them
  // (a caller that wants them all sorts what it keeps).
  std::expected<void, SqliteFailure> phrase_candidates(std::string_view lowered, std::uint64_t every_up_to,
                                                       const RowVisitor& visit);
  // Every document, in id order (a phrase too short for the index).
  std::expected<void, SqliteFailure> all_documents(const RowVisitor& visit);
  // The documents matching the full-text query `match` (FTS5 syntax), best
  // first by BM25 with the title's weight at `title_weight`.
  std::expected<void, SqliteFailure> ranked_words(std::string_view match, double title_weight, std::uint64_t limit,
                                                  const RowVisitor& visit);
  // Every document's id and source, without its text.
  std::expected<void, SqliteFailure> sources(const RowVisitor& visit);

 private:
  std::expected<void, SqliteFailure> lay_out();
  // Runs `sql` with a row key and two texts as its parameters.
  std::expected<void, SqliteFailure> run(std::string_view sql, std::int64_t n, std::string_view a, std::string_view b);
  std::expected<void, SqliteFailure> visit_rows(std::string_view sql, std::optional<std::string_view> text,
                                                std::optional<std::int64_t> number, const RowVisitor& visit);
  std::expected<SqliteStatement*, SqliteFailure> statement(std::string_view sql);
  // Declared after the connection, so that they are finalised before it
  // closes.
  std::unique_ptr<SqliteConnection> db_;
  std::map<std::string, SqliteStatement, std::less<>> statements_;
};

}  // namespace tavro
