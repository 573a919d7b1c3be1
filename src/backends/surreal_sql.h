// The SurrealQL texts the SurrealDB adapter sends, one function each, built
// from the settings that name where records live. Every value from outside
// (a query, a document, a table name) is quoted as a string literal or an
// identifier, never pasted in as SurrealQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/surreal_dialect.h"
#include "config/config.h"
#include "records/records.h"

namespace tavro {

// SurrealDB reads LIMIT as a 32-bit count: 2^32 and above fail the statement
// ("the LIMIT clause must evaluate to a positive integer"), and no search
// could return that many rows anyway.
inline constexpr std::uint64_t kMaxSearchLimit = 4294967295;  // 2^32 - 1

// A setting as the server reads it from a request header: HTTP drops the
// blanks around a header's value.
std::string_view as_header_value(std::string_view value);

class SurrealSql {
 public:
  explicit SurrealSql(const RagConfig& cfg) : table_(cfg.surreal_table), ns_(cfg.surreal_ns), db_(cfg.surreal_db) {}

  // The phrase search: a case-insensitive substring of title or body. The
  // same text for 2.x and 3.x.
  std::string search(std::string_view query, std::uint64_t limit) const;
  // The words search of `terms` in a dialect (2.x has no any-word operator,
  // so it asks one predicate per word and field), and the analyzer and
  // indexes it needs.
  std::string words(SurrealDialect dialect, const std::vector<std::string>& terms, std::uint64_t limit) const;
  std::string words_index(SurrealDialect dialect) const;
  // The table's definitions, which name its indexes.
  std::string info_for_table() const;
  // The texts that name the record `doc_id`, in `dialect` (Unknown writes
  // the 2.x text): its body, the whole record, and its writing.
  std::string lookup(SurrealDialect dialect, std::string_view doc_id) const;
  std::string fetch(SurrealDialect dialect, std::string_view doc_id) const;
  std::string write(SurrealDialect dialect, const Document& doc) const;
  // The bodies of the records `doc_ids`, those that exist, in one statement.
  std::string bodies(SurrealDialect dialect, const std::vector<std::string>& doc_ids) const;
  // Key and source of every record this tool wrote.
  std::string stored_sources() const;
  // Removes the record `doc_id` only while this tool's, written from `source`,
  // and answers it when it did.
  std::string remove(SurrealDialect dialect, std::string_view doc_id, std::string_view source) const;
  // The namespace and database, which a 3.x server does not make itself.
  std::string define_database() const;

 private:
  std::string table_, ns_, db_;
};

}  // namespace tavro
