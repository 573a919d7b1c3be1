#include "backends/surreal_answer.h"

#include <algorithm>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/surreal_sql.h"
#include "text/snippet.h"

namespace tavro {
namespace {

// The rows of the last statement, or the first failure among the
// statements read: the last alone, or with `every`, all of them.
std::expected<std::vector<SurrealRow>, BackendError> statement_results(JsonDoc& answer, std::size_t max_rows,
                                                                       std::string* said, bool every) {
  using namespace simdjson::ondemand;
  bool is_array = false;
  std::size_t count = 0;
  std::vector<SurrealRow> rows;
  std::optional<std::string> failed;  // the failed statement's compact result
  auto row = [&](value& v) {
    SurrealRow& r = rows.emplace_back();
    object fields;
    bool found = false;
    if (auto e = as_object(v, fields, found); e || !found) return e;
    return for_members(fields, {"id", "title", "body", "source"}, [&](std::size_t i, value& field) {
      if (i != 0) return get_text(field, i == 1 ? r.title : i == 2 ? r.body : r.source);
      // A record key that is not a string is shown as its compact JSON.
      json_type type;
      if (auto e = field.type().get(type)) return e;
      r.record = type != json_type::null && type != json_type::boolean;
      if (type != json_type::string) return compact_json(field, r.id);
      std::string_view id;
      if (auto e = field.get_string().get(id)) return e;
      r.id = id;
      r.record = !id.empty();  // no record has an empty key
      return simdjson::SUCCESS;
    });
  };
  auto rows_of = [&](value& result) {
    array list;
    bool is_list = false;
    if (auto e = as_array(result, list, is_list); e || !is_list) return e;
    return for_elements(list, row, max_rows);
  };
  auto statement = [&](value& v) {
    object fields;
    bool found = false;
    if (auto e = as_object(v, fields, found); e || !found) {
      failed = "";
      return e;
    }
    // One pass over the members. "status" may come after "result" (SurrealDB
    // itself sends it after): the result is then read as rows on the chance
    // that it is "OK", and its text is taken again from the answer should it
    // not be.
    std::optional<std::string_view> status;
    bool status_seen = false;
    std::optional<std::string_view> result_mark;  // read before its status was known
    auto e = for_members(fields, {"status", "result"}, [&](std::size_t i, value& field) {
      if (i == 0) {
        status_seen = true;
        return get_text(field, status);
      }
      if (status_seen && status != "OK") {
        failed.emplace();
        return compact_json(field, *failed);
      }
      if (!status_seen) result_mark = value_mark(field);
      return rows_of(field);
    });
    if (e) return e;
    if (status == "OK") return simdjson::SUCCESS;
    rows.clear();
    if (failed) return simdjson::SUCCESS;
    failed.emplace();
    return result_mark ? compact_json_at(answer, *result_mark, *failed) : simdjson::SUCCESS;
  };
  auto read = [&](array& statements) {
    is_array = true;
    if (auto e = statements.count_elements().get(count)) return e;
    std::size_t i = 0;
    // Unless every one counts, earlier statements are skipped unread.
    return for_elements(statements, [&](value& v) {
      ++i;
      return failed || (!every && i != count) ? simdjson::SUCCESS : statement(v);
    });
  };
  if (auto e = read_root(answer, nullptr, read)) return std::unexpected(bad_json("SurrealDB", json_fault(answer, e)));
  if (!is_array) return std::unexpected(BackendError::protocol("SurrealDB /sql response is not an array"));
  if (count == 0) return std::unexpected(BackendError::protocol("empty SurrealDB /sql response"));
  if (failed) {
    // The server's words, unescaped, for a caller that tells a failure by them.
    if (said && failed->starts_with('"')) {
      simdjson::dom::parser parser;
      std::string_view text;
      if (parser.parse(simdjson::padded_string(*failed)).get_string().get(text) == simdjson::SUCCESS) *said = text;
    }
    return std::unexpected(BackendError::protocol("SurrealDB statement failed: " + *failed));
  }
  return rows;
}

}  // namespace

std::expected<std::vector<SurrealRow>, BackendError> surreal_last_result(JsonDoc& answer, std::size_t max_rows,
                                                                         std::string* said) {
  return statement_results(answer, max_rows, said, false);
}

std::expected<void, BackendError> surreal_every_result(JsonDoc& answer, std::string* said) {
  auto rows = statement_results(answer, 0, said, true);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return {};
}

std::vector<RawHit> parse_surreal_rows(const std::vector<SurrealRow>& rows, std::string_view query,
                                      std::size_t* skipped) {
  return surreal_rows_to_hits(rows, [&](std::string_view body) { return snippet(body, query); }, skipped);
}

std::optional<BackendError> skipped_entries(std::size_t skipped) {
  if (skipped == 0) return std::nullopt;
  return BackendError::protocol(fmt::format("SurrealDB answered {} {} (no id); left out", skipped,
                                            skipped == 1 ? "entry that is not a record" : "entries that are not records"));
}

std::expected<SearchHits, BackendError> surreal_search_hits(JsonDoc& answer, std::string_view query,
                                                            std::uint64_t limit, std::string* said) {
  // No more rows than were asked for: only the first `limit` can be kept.
  auto rows = surreal_last_result(answer, static_cast<std::size_t>(std::min(limit, kMaxSearchLimit)), said);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return SearchHits{parse_surreal_rows(*rows, query), std::nullopt};
}

SurrealMissing surreal_missing(std::string_view said, const RagConfig& cfg) {
  if (said == fmt::format("The table '{}' does not exist", cfg.surreal_table)) return SurrealMissing::Table;
  // A read in a namespace or database that does not exist: 3.x tries to
  // make them in the read's own transaction, which may not write.
  if (said == "There was a problem with the key-value store: Couldn't write to a read only transaction" ||
      said == fmt::format("The namespace '{}' does not exist", as_header_value(cfg.surreal_ns)) ||
      said == fmt::format("The database '{}' does not exist", as_header_value(cfg.surreal_db))) {
    return SurrealMissing::Database;
  }
  return SurrealMissing::Nothing;
}

std::expected<bool, BackendError> surreal_body_index(const JsonDoc& info_answer, bool& statement_failed) {
  statement_failed = false;
  // A table's definitions take a few KiB; an answer far beyond that is not
  // one worth parsing a second time.
  constexpr std::size_t kMaxInfo = 1024 * 1024;
  if (info_answer.text.size() > kMaxInfo) return std::unexpected(BackendError::protocol("its answer is over 1 MiB"));
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto e = parser.parse(simdjson::padded_string(info_answer.text)).get(root)) {
    return std::unexpected(bad_json("SurrealDB", fmt::format("Failed to read JSON: {}", simdjson::error_message(e))));
  }
  simdjson::dom::array statements;
  if (root.get_array().get(statements) != simdjson::SUCCESS || statements.size() == 0) {
    return std::unexpected(BackendError::protocol("its answer is not a list of statement results"));
  }
  simdjson::dom::element info = statements.at(statements.size() - 1);
  std::string_view status;
  if (info["status"].get_string().get(status) != simdjson::SUCCESS || status != "OK") {
    std::string said = info["result"].error() == simdjson::SUCCESS ? simdjson::minify(info["result"]) : "";
    statement_failed = true;
    return std::unexpected(BackendError::protocol("SurrealDB statement failed: " + said));
  }
  simdjson::dom::object indexes;
  if (info["result"]["indexes"].get_object().get(indexes) != simdjson::SUCCESS) {
    return std::unexpected(BackendError::protocol("its answer lists no indexes"));
  }
  // Any full-text index of the body will do, whoever defined it.
  for (auto [name, definition] : indexes) {
    std::string_view text;
    if (definition.get_string().get(text) == simdjson::SUCCESS && text.find(" FIELDS body FULLTEXT ") != text.npos) {
      return true;
    }
  }
  return false;
}

}  // namespace tavro
