#include "backends/surreal_sql.h"

#include <algorithm>

#include <fmt/format.h>

#include "text/json_write.h"
#include "text/lower.h"

namespace tavro {

std::string_view as_header_value(std::string_view value) {
  std::size_t from = value.find_first_not_of(' ');
  if (from == std::string_view::npos) return {};
  return value.substr(from, value.find_last_not_of(' ') - from + 1);
}

namespace {

// The record `doc_id` of `table`: 3.x renamed 2.x's type::thing to
// type::record (2.x has a type::record too, but it means something else).
std::string record_of(SurrealDialect dialect, std::string_view table, std::string_view doc_id) {
  return fmt::format("{}({}, {})", dialect == SurrealDialect::V3 ? "type::record" : "type::thing", json_str(table),
                     json_str(doc_id));
}

// A table, namespace or database name as a SurrealQL identifier: in backticks,
// with backslash and backtick escaped.
std::string identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '\\' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

}  // namespace

std::string SurrealSql::search(std::string_view query, std::uint64_t limit) const {
  // string::concat reads a title or body that another program stored as a
  // number, an array or anything else as its text, where lowercasing it
  // alone would fail the whole statement; 2.x and 3.x both know it.
  return fmt::format(
      "LET $q = {}; SELECT meta::id(id) AS id, title, body FROM type::table({}) WHERE "
      "string::lowercase(string::concat(title ?? '')) CONTAINS $q OR "
      "string::lowercase(string::concat(body ?? '')) CONTAINS $q LIMIT {};",
      json_str(unicode_lower(query)), json_str(table_), std::min(limit, kMaxSearchLimit));
}

std::string SurrealSql::words(SurrealDialect dialect, const std::vector<std::string>& terms,
                              std::uint64_t limit) const {
  // The table is named as an identifier, not through type::table: a 3.x
  // planner finds no full-text index behind a computed table name. A title
  // is a few words, so BM25's length normalisation makes a word there weigh
  // as much as a whole paragraph about it, so its score counts half
  // (docs/performance.md has the measurement).
  std::string scores, where;
  if (dialect == SurrealDialect::V2) {
    // 2.x has no any-word operator: one predicate per word and field,
    // ranked by the sum of their scores (0 where one did not match).
    for (std::size_t i = 0; i < terms.size(); ++i) {
      std::size_t title = 2 * i + 1, body = 2 * i + 2;
      std::string word = json_str(terms[i]);
      if (i > 0) {
        scores += " + ";
        where += " OR ";
      }
      scores += fmt::format("search::score({}) * 0.5 + search::score({})", title, body);
      where += fmt::format("title @{}@ {} OR body @{}@ {}", title, word, body, word);
    }
  } else {
    std::string joined;
    for (const std::string& w : terms) {
      if (!joined.empty()) joined.push_back(' ');
      joined += w;
    }
    scores = "search::score(1) * 0.5 + search::score(2)";
    where = fmt::format("title @1,OR@ {0} OR body @2,OR@ {0}", json_str(joined));
  }
  return fmt::format("SELECT meta::id(id) AS id, title, body, {} AS score FROM {} WHERE {} ORDER BY score DESC LIMIT {};",
                     scores, identifier(table_), where, std::min(limit, kMaxSearchLimit));
}

std::string SurrealSql::words_index(SurrealDialect dialect) const {
  // Words split at blanks and punctuation, so "ipv6" and "x86" stay whole
  // (splitting letters from digits would let "6" alone match "ipv6"),
  // folded to lower-case ASCII and stemmed as English, so "Tests" finds
  // "tested" and "café" finds "cafe". The indexes are built in the
  // background: over records already stored that takes a 2.x server
  // minutes, longer than a request may wait.
  std::string table = identifier(table_);
  const char* kind = dialect == SurrealDialect::V2 ? "SEARCH" : "FULLTEXT";
  return fmt::format(
      "DEFINE ANALYZER IF NOT EXISTS tavro_words TOKENIZERS blank, punct FILTERS lowercase, ascii, snowball(english); "
      "DEFINE INDEX IF NOT EXISTS tavro_title_words ON {0} FIELDS title {1} ANALYZER tavro_words BM25 CONCURRENTLY; "
      "DEFINE INDEX IF NOT EXISTS tavro_body_words ON {0} FIELDS body {1} ANALYZER tavro_words BM25 CONCURRENTLY;",
      table, kind);
}

std::string SurrealSql::info_for_table() const { return fmt::format("INFO FOR TABLE {};", identifier(table_)); }

std::string SurrealSql::lookup(SurrealDialect dialect, std::string_view doc_id) const {
  return fmt::format("SELECT body FROM {};", record_of(dialect, table_, doc_id));
}

std::string SurrealSql::fetch(SurrealDialect dialect, std::string_view doc_id) const {
  return fmt::format("SELECT meta::id(id) AS id, title, body FROM {};", record_of(dialect, table_, doc_id));
}

std::string SurrealSql::write(SurrealDialect dialect, const Document& doc) const {
  std::string thing = record_of(dialect, table_, doc.doc_id);
  // The record's fields as one JSON object, which SurrealQL reads as an
  // object literal.
  JsonWriter text(JsonLayout::Compact, doc.body.size() + doc.title.size() + doc.path.size() + thing.size() + 96);
  text.raw(fmt::format("UPSERT {} CONTENT ", thing));
  text.open('{');
  text.string_member("title", doc.title);
  text.string_member("body", doc.body);
  text.string_member("source", doc.path);
  text.string_member("ingested_by", "tavro-rag");
  text.close('}');
  text.raw(";");
  return text.take();
}

std::string SurrealSql::bodies(SurrealDialect dialect, const std::vector<std::string>& doc_ids) const {
  std::string records;
  for (const std::string& id : doc_ids) {
    if (!records.empty()) records += ", ";
    records += record_of(dialect, table_, id);
  }
  return fmt::format("SELECT meta::id(id) AS id, body FROM [{}];", records);
}

std::string SurrealSql::stored_sources() const {
  return fmt::format("SELECT meta::id(id) AS id, source FROM type::table({}) WHERE ingested_by = \"tavro-rag\";",
                     json_str(table_));
}

std::string SurrealSql::remove(SurrealDialect dialect, std::string_view doc_id, std::string_view source) const {
  return fmt::format("DELETE {} WHERE ingested_by = \"tavro-rag\" AND source = {} RETURN BEFORE;",
                     record_of(dialect, table_, doc_id), json_str(source));
}

std::string SurrealSql::define_database() const {
  // The names the server took from the headers, not the settings' blanks.
  return fmt::format("DEFINE NAMESPACE IF NOT EXISTS {}; DEFINE DATABASE IF NOT EXISTS {};",
                     identifier(as_header_value(ns_)), identifier(as_header_value(db_)));
}

}  // namespace tavro
