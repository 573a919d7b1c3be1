#include "backends/surreal.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/secrets.h"
#include "text/json_write.h"
#include "text/snippet.h"
#include "text/url_encode.h"
#include "text/words.h"

namespace tavro {

std::string unicode_lower(std::string_view text) {
  // ASCII lowers by itself, without touching ICU's code and tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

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
    return for_members(fields, {"id", "title", "body"}, [&](std::size_t i, value& field) {
      if (i != 0) return get_text(field, i == 1 ? r.title : r.body);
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

namespace {

// The major of a server's surreal-version header ("surrealdb-2.6.0" on 2.x,
// "surrealdb-3.0.2" or with a slash on 3.x): the first run of digits.
std::optional<SurrealDialect> dialect_of_version(std::string_view version) {
  std::size_t at = version.find_first_of("0123456789");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = version.find_first_not_of("0123456789", at);
  std::string_view major = version.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (major == "2") return SurrealDialect::V2;
  if (major == "3") return SurrealDialect::V3;
  return std::nullopt;
}

// Whether a server refused a text written in dialect `tried` because it
// speaks the other one. The version header says so when the server writes
// it; without one (--no-identification-headers), a parse error does: every
// dialect text the adapter builds parses in its own line, and each line
// wraps the parser's message in words of its own (2.x puts "There was a
// problem with the database: " before it), so only the parser's own
// "Parse error" is looked for, anywhere in the body.
bool refused_as_other_dialect(const StatusFailure& failure, SurrealDialect tried) {
  if (failure.status != 400) return false;
  if (auto spoken = dialect_of_version(failure.kept_header)) return *spoken != tried;
  return failure.body.find("Parse error") != std::string::npos;
}

}  // namespace

namespace {

// One hit per row, its snippet cut from the body by `cut`. Given `skipped`,
// rows that are no records are left out (an entry without a key would take
// a rank, yet could never be fetched) and counted there; the phrase mode
// lists every row, as it always has.
template <class Cut>
std::vector<RawHit> rows_to_hits(const std::vector<SurrealRow>& rows, Cut&& cut, std::size_t* skipped) {
  std::vector<RawHit> hits;
  hits.reserve(rows.size());
  for (const SurrealRow& row : rows) {
    if (skipped && !row.record) {
      ++*skipped;
      continue;
    }
    hits.push_back({row.id, std::string(row.title.value_or("")), cut(row.body.value_or(""))});
  }
  return hits;
}

}  // namespace

std::vector<RawHit> parse_surreal_rows(const std::vector<SurrealRow>& rows, std::string_view query,
                                      std::size_t* skipped) {
  return rows_to_hits(rows, [&](std::string_view body) { return snippet(body, query); }, skipped);
}

std::optional<BackendError> skipped_entries(std::size_t skipped) {
  if (skipped == 0) return std::nullopt;
  return BackendError::protocol(fmt::format("SurrealDB answered {} {} (no id); left out", skipped,
                                            skipped == 1 ? "entry that is not a record" : "entries that are not records"));
}

std::expected<void, BackendError> SurrealBackend::sql(std::string_view text, JsonDoc& doc, SurrealDialect tried,
                                                       bool* refused) const {
  if (refused) *refused = false;
  // The URL goes into the request line, namespace and database into
  // headers: a line break there would add headers of its own or split the
  // request, so such a value is refused before anything is sent, and only
  // the setting's name is shown.
  for (auto [name, value] : {std::pair<const char*, const std::string&>{"SURREAL_URL", cfg_.surreal_url},
                             std::pair<const char*, const std::string&>{"SURREAL_NS", cfg_.surreal_ns},
                             std::pair<const char*, const std::string&>{"SURREAL_DB", cfg_.surreal_db}}) {
    if (!header_safe(value)) {
      return std::unexpected(BackendError::not_configured(
          fmt::format("{} must not contain control characters such as line breaks", name)));
    }
  }
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(cfg_.surreal_url, "/sql");
  request.headers = {
      "Accept: application/json",
      "Surreal-NS: " + cfg_.surreal_ns,
      "Surreal-DB: " + cfg_.surreal_db,
      "NS: " + cfg_.surreal_ns,
      "DB: " + cfg_.surreal_db,
  };
  request.body = text;
  request.content_type = "text/plain; charset=utf-8";
  if (cfg_.surreal_user && cfg_.surreal_pass) {
    request.user = cfg_.surreal_user;
    request.password = cfg_.surreal_pass;
  }
  request.keep_header = "surreal-version";
  auto [pass, basic, url_pw, url_basic] = secrets();
  auto exchange = agent_.send(request);
  // Every answer that names the server's line teaches its dialect.
  const std::string* version = exchange ? &exchange->kept_header : nullptr;
  auto* failure = exchange ? nullptr : std::get_if<StatusFailure>(&exchange.error());
  if (failure) version = &failure->kept_header;
  if (version) {
    if (auto spoken = dialect_of_version(*version)) memory_->learn_surreal_dialect(cfg_.surreal_url, *spoken);
  }
  if (refused && tried != SurrealDialect::Unknown && failure) *refused = refused_as_other_dialect(*failure, tried);
  return read_answer(std::move(exchange), "SurrealDB", {basic, pass, url_basic, url_pw}, doc);
}

std::array<std::string, 4> SurrealBackend::secrets() const {
  std::array<std::string, 4> out;
  if (cfg_.surreal_pass) {
    out[0] = *cfg_.surreal_pass;
    if (cfg_.surreal_user) out[1] = basic_credentials(*cfg_.surreal_user, *cfg_.surreal_pass);
  }
  auto [url_pw, url_basic] = url_secrets(cfg_.surreal_url);
  out[2] = std::move(url_pw);
  out[3] = std::move(url_basic);
  return out;
}

BackendError SurrealBackend::protect(BackendError error) const {
  // The password never reaches a warning, even when the server echoes it,
  // alone or as the Basic credentials it was sent in; the same holds for a
  // password written into the URL's user part.
  auto [pass, basic, url_pw, url_basic] = secrets();
  return redact(std::move(error), {basic, pass, url_basic, url_pw});
}

namespace {

// SurrealDB reads LIMIT as a 32-bit count: 2^32 and above fail the statement
// ("the LIMIT clause must evaluate to a positive integer"), and no search
// could return that many rows anyway.
constexpr std::uint64_t kMaxSearchLimit = 4294967295;  // 2^32 - 1

}  // namespace

std::string SurrealBackend::search_sql(std::string_view query, std::uint64_t limit) const {
  // string::concat reads a title or body that another program stored as a
  // number, an array or anything else as its text, where lowercasing it
  // alone would fail the whole statement; 2.x and 3.x both know it.
  return fmt::format(
      "LET $q = {}; SELECT meta::id(id) AS id, title, body FROM type::table({}) WHERE "
      "string::lowercase(string::concat(title ?? '')) CONTAINS $q OR "
      "string::lowercase(string::concat(body ?? '')) CONTAINS $q LIMIT {};",
      json_str(unicode_lower(query)), json_str(cfg_.surreal_table), std::min(limit, kMaxSearchLimit));
}

namespace {

// The record `doc_id` of `table`: 3.x renamed 2.x's type::thing to
// type::record (2.x has a type::record too, but it means something else).
std::string record_of(SurrealDialect dialect, std::string_view table, std::string_view doc_id) {
  return fmt::format("{}({}, {})", dialect == SurrealDialect::V3 ? "type::record" : "type::thing", json_str(table),
                     json_str(doc_id));
}

// A setting as the server reads it from a request header: HTTP drops the
// blanks around a header's value.
std::string_view as_header_value(std::string_view value) {
  std::size_t from = value.find_first_not_of(' ');
  if (from == std::string_view::npos) return {};
  return value.substr(from, value.find_last_not_of(' ') - from + 1);
}

// A namespace or database name as a SurrealQL identifier: in backticks,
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

std::string SurrealBackend::words_sql(SurrealDialect dialect, const std::vector<std::string>& words,
                                     std::uint64_t limit) const {
  // The table is named as an identifier, not through type::table: a 3.x
  // planner finds no full-text index behind a computed table name. A title
  // is a few words, so BM25's length normalisation makes a word there weigh
  // as much as a whole paragraph about it; its score counts half (on
  // Debian's package descriptions that finds the right document first in 4
  // more questions of 100, docs/performance.md).
  std::string scores, where;
  if (dialect == SurrealDialect::V2) {
    // 2.x has no any-word operator: one predicate per word and field,
    // ranked by the sum of their scores (0 where one did not match).
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::size_t title = 2 * i + 1, body = 2 * i + 2;
      std::string word = json_str(words[i]);
      if (i > 0) {
        scores += " + ";
        where += " OR ";
      }
      scores += fmt::format("search::score({}) * 0.5 + search::score({})", title, body);
      where += fmt::format("title @{}@ {} OR body @{}@ {}", title, word, body, word);
    }
  } else {
    std::string joined;
    for (const std::string& w : words) {
      if (!joined.empty()) joined.push_back(' ');
      joined += w;
    }
    scores = "search::score(1) * 0.5 + search::score(2)";
    where = fmt::format("title @1,OR@ {0} OR body @2,OR@ {0}", json_str(joined));
  }
  return fmt::format("SELECT meta::id(id) AS id, title, body, {} AS score FROM {} WHERE {} ORDER BY score DESC LIMIT {};",
                     scores, identifier(cfg_.surreal_table), where, std::min(limit, kMaxSearchLimit));
}

std::string SurrealBackend::words_index_sql(SurrealDialect dialect) const {
  // Words split at blanks and punctuation, so "ipv6" and "x86" stay whole
  // (splitting letters from digits would let "6" alone match "ipv6"),
  // folded to lower-case ASCII and stemmed as English, so "Tests" finds
  // "tested" and "café" finds "cafe". The indexes are built in the
  // background: over records already stored that takes a 2.x server
  // minutes, longer than a request may wait.
  std::string table = identifier(cfg_.surreal_table);
  const char* kind = dialect == SurrealDialect::V2 ? "SEARCH" : "FULLTEXT";
  return fmt::format(
      "DEFINE ANALYZER IF NOT EXISTS tavro_words TOKENIZERS blank, punct FILTERS lowercase, ascii, snowball(english); "
      "DEFINE INDEX IF NOT EXISTS tavro_title_words ON {0} FIELDS title {1} ANALYZER tavro_words BM25 CONCURRENTLY; "
      "DEFINE INDEX IF NOT EXISTS tavro_body_words ON {0} FIELDS body {1} ANALYZER tavro_words BM25 CONCURRENTLY;",
      table, kind);
}

std::string SurrealBackend::lookup_sql(SurrealDialect dialect, std::string_view doc_id) const {
  return fmt::format("SELECT body FROM {};", record_of(dialect, cfg_.surreal_table, doc_id));
}

std::string SurrealBackend::fetch_sql(SurrealDialect dialect, std::string_view doc_id) const {
  return fmt::format("SELECT meta::id(id) AS id, title, body FROM {};", record_of(dialect, cfg_.surreal_table, doc_id));
}

std::string SurrealBackend::write_sql(SurrealDialect dialect, const Document& doc) const {
  std::string thing = record_of(dialect, cfg_.surreal_table, doc.doc_id);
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

std::string SurrealBackend::define_sql() const {
  // The names the server took from the headers, not the settings' blanks.
  return fmt::format("DEFINE NAMESPACE IF NOT EXISTS {}; DEFINE DATABASE IF NOT EXISTS {};",
                     identifier(as_header_value(cfg_.surreal_ns)), identifier(as_header_value(cfg_.surreal_db)));
}

std::expected<void, BackendError> SurrealBackend::record_sql(const std::function<std::string(SurrealDialect)>& text,
                                                             JsonDoc& doc) const {
  SurrealDialect known = memory_->surreal_dialect(cfg_.surreal_url);
  SurrealDialect tried = known == SurrealDialect::V3 ? SurrealDialect::V3 : SurrealDialect::V2;
  bool refused = false;
  auto sent = sql(text(tried), doc, tried == SurrealDialect::V2 ? tried : SurrealDialect::Unknown, &refused);
  if (refused) {
    // The 3.x text is sent at once; only its success proves the line.
    auto again = sql(text(SurrealDialect::V3), doc);
    if (again) memory_->learn_surreal_dialect(cfg_.surreal_url, SurrealDialect::V3);
    return again;
  }
  // A 2.x text went through: only a 2.x server parses type::thing.
  if (sent && memory_->surreal_dialect(cfg_.surreal_url) == SurrealDialect::Unknown) {
    memory_->learn_surreal_dialect(cfg_.surreal_url, SurrealDialect::V2);
  }
  return sent;
}

std::expected<void, BackendError> SurrealBackend::execute(std::string_view text) const {
  // Every statement must have run. One the server did not run because
  // another transaction touched the same keys (a full-text index being
  // built concurrently over the table, on 2.x) says it can be retried: the
  // text is sent again (its statements are idempotent), a few times, while
  // the server answers quickly enough that retrying cannot hold a run long.
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    JsonDoc answer;
    if (auto sent = sql(text, answer); !sent) return sent;
    std::string said;
    auto rows = statement_results(answer, 0, &said, true);
    if (rows) return {};
    if (attempt < 4 && said.find("This transaction can be retried") != std::string::npos &&
        std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
      continue;
    }
    return std::unexpected(protect(std::move(rows.error())));
  }
}

SurrealBackend::Missing SurrealBackend::missing(std::string_view said) const {
  if (said == fmt::format("The table '{}' does not exist", cfg_.surreal_table)) return Missing::Table;
  // A read in a namespace or database that does not exist: 3.x tries to
  // make them in the read's own transaction, which may not write.
  if (said == "There was a problem with the key-value store: Couldn't write to a read only transaction" ||
      said == fmt::format("The namespace '{}' does not exist", as_header_value(cfg_.surreal_ns)) ||
      said == fmt::format("The database '{}' does not exist", as_header_value(cfg_.surreal_db))) {
    return Missing::Database;
  }
  return Missing::Nothing;
}

std::expected<SearchHits, BackendError> surreal_search_hits(JsonDoc& answer, std::string_view query,
                                                            std::uint64_t limit, std::string* said) {
  // No more rows than were asked for: only the first `limit` can be kept.
  auto rows = surreal_last_result(answer, static_cast<std::size_t>(std::min(limit, kMaxSearchLimit)), said);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return SearchHits{parse_surreal_rows(*rows, query), std::nullopt};
}

BackendError SurrealBackend::no_index_error() const {
  SurrealDialect dialect = memory_->surreal_dialect(cfg_.surreal_url);
  return BackendError::not_configured(fmt::format(
      "SurrealDB table {} has no full-text index, which a words search needs: run tavro-rag ingest --words on "
      "your documents once, or define it: {}",
      json_str(cfg_.surreal_table), words_index_sql(dialect)));
}

std::optional<BackendError> SurrealBackend::missing_index() const {
  // Whatever keeps the check from answering is said, never passed off as
  // "nothing found".
  auto unchecked = [&](BackendError why) {
    why.message = fmt::format(
        "a words search of SurrealDB table {} found nothing, and checking that the table has a full-text index "
        "failed: {}",
        json_str(cfg_.surreal_table), why.message);
    return why;
  };
  JsonDoc answer;
  if (auto sent = sql(fmt::format("INFO FOR TABLE {};", identifier(cfg_.surreal_table)), answer); !sent) {
    return unchecked(std::move(sent.error()));
  }
  // A table's definitions take a few KiB; an answer far beyond that is not
  // one worth parsing a second time.
  constexpr std::size_t kMaxInfo = 1024 * 1024;
  if (answer.text.size() > kMaxInfo) return unchecked(BackendError::protocol("its answer is over 1 MiB"));
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto e = parser.parse(simdjson::padded_string(answer.text)).get(root)) {
    return unchecked(bad_json("SurrealDB", fmt::format("Failed to read JSON: {}", simdjson::error_message(e))));
  }
  simdjson::dom::array statements;
  if (root.get_array().get(statements) != simdjson::SUCCESS || statements.size() == 0) {
    return unchecked(BackendError::protocol("its answer is not a list of statement results"));
  }
  simdjson::dom::element info = statements.at(statements.size() - 1);
  std::string_view status;
  if (info["status"].get_string().get(status) != simdjson::SUCCESS || status != "OK") {
    std::string said = info["result"].error() == simdjson::SUCCESS ? simdjson::minify(info["result"]) : "";
    return unchecked(protect(BackendError::protocol("SurrealDB statement failed: " + said)));
  }
  simdjson::dom::object indexes;
  if (info["result"]["indexes"].get_object().get(indexes) != simdjson::SUCCESS) {
    return unchecked(BackendError::protocol("its answer lists no indexes"));
  }
  // Any full-text index of the body will do, whoever defined it.
  for (auto [name, definition] : indexes) {
    std::string_view text;
    if (definition.get_string().get(text) == simdjson::SUCCESS && text.find(" FIELDS body FULLTEXT ") != text.npos) {
      return std::nullopt;
    }
  }
  return no_index_error();
}

std::expected<SearchHits, BackendError> SurrealBackend::search_words(std::string_view query,
                                                                    std::uint64_t limit) const {
  std::vector<std::string> words = query_words(query);
  if (words.empty()) return SearchHits{};
  // The 3.x form first unless the server is known to be 2.x: a 2.x parser
  // refuses its operator at once, which teaches the dialect.
  SurrealDialect known = memory_->surreal_dialect(cfg_.surreal_url);
  SurrealDialect used = known == SurrealDialect::V2 ? SurrealDialect::V2 : SurrealDialect::V3;
  JsonDoc doc;
  bool refused = false;
  auto sent = sql(words_sql(used, words, limit), doc, known == SurrealDialect::Unknown ? used : SurrealDialect::Unknown,
                  &refused);
  if (refused) {
    // The 2.x form parses on 3.x too, so only the refusal of the 3.x form
    // tells the line; what the 2.x form answers is the search's answer.
    used = SurrealDialect::V2;
    sent = sql(words_sql(used, words, limit), doc);
    if (sent) memory_->learn_surreal_dialect(cfg_.surreal_url, used);
  } else if (sent && memory_->surreal_dialect(cfg_.surreal_url) == SurrealDialect::Unknown) {
    memory_->learn_surreal_dialect(cfg_.surreal_url, used);
  }
  if (!sent) return std::unexpected(sent.error());
  std::string said;
  auto rows = surreal_last_result(doc, static_cast<std::size_t>(std::min(limit, kMaxSearchLimit)), &said);
  if (!rows) {
    if (missing(said) != Missing::Nothing) return SearchHits{};
    // 2.x refuses a full-text predicate without an index; 3.x refuses one
    // only for a field it cannot place.
    if (said.starts_with("There was no suitable index supporting the expression") ||
        said.starts_with("No full-text index found for field")) {
      return std::unexpected(no_index_error());
    }
    return std::unexpected(protect(std::move(rows.error())));
  }
  // 3.x answers a full-text predicate on a table without an index with no
  // rows: an empty answer is checked, so it never passes for "nothing found".
  if (rows->empty() && used == SurrealDialect::V3) {
    if (auto error = missing_index()) return std::unexpected(std::move(*error));
  }
  std::size_t skipped = 0;
  SearchHits found{rows_to_hits(*rows, [&](std::string_view body) { return words_snippet(body, words); }, &skipped),
                   std::nullopt};
  found.notice = skipped_entries(skipped);
  return found;
}

std::expected<SearchHits, BackendError> SurrealBackend::search_hits(std::string_view query,
                                                                   std::uint64_t limit) const {
  if (cfg_.match == MatchMode::Words) return search_words(query, limit);
  JsonDoc doc;
  if (auto sent = sql(search_sql(query, limit), doc); !sent) return std::unexpected(sent.error());
  std::string said;
  auto found = surreal_search_hits(doc, query, limit, &said);
  // Nothing was ever stored there: no documents, as a 2.x server says.
  if (!found && missing(said) != Missing::Nothing) return SearchHits{};
  if (!found) return std::unexpected(protect(std::move(found.error())));
  return found;
}

std::expected<std::vector<RawHit>, BackendError> SurrealBackend::search(std::string_view query,
                                                                        std::uint64_t limit) const {
  return hits_of(search_hits(query, limit));
}

std::expected<std::optional<StoredDocument>, BackendError> SurrealBackend::fetch(std::string_view id) const {
  JsonDoc doc;
  if (auto sent = record_sql([&](SurrealDialect d) { return fetch_sql(d, id); }, doc); !sent) {
    return std::unexpected(sent.error());
  }
  std::string said;
  auto rows = surreal_last_result(doc, 1, &said);
  if (!rows && missing(said) != Missing::Nothing) return std::nullopt;
  if (!rows) return std::unexpected(protect(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  const SurrealRow& row = rows->front();
  return StoredDocument{row.id.empty() ? std::string(id) : row.id, std::string(row.title.value_or("")),
                        std::string(row.body.value_or(""))};
}

std::expected<void, BackendError> SurrealBackend::define_database() const {
  // A 3.x server makes no namespace or database of its own.
  if (auto made = execute(define_sql()); !made) {
    BackendError error = std::move(made.error());
    error.message += fmt::format(" (while creating namespace {} and database {}, which do not exist yet)",
                                 json_str(as_header_value(cfg_.surreal_ns)), json_str(as_header_value(cfg_.surreal_db)));
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, BackendError> SurrealBackend::define_words(SurrealDialect dialect) const {
  if (auto made = execute(words_index_sql(dialect)); !made) {
    BackendError error = std::move(made.error());
    error.message += fmt::format(" (while defining the full-text index of table {} that a words search needs)",
                                 json_str(cfg_.surreal_table));
    return std::unexpected(std::move(error));
  }
  words_defined_ = true;
  return {};
}

std::expected<IngestOutcome, BackendError> SurrealBackend::ingest(const Document& doc) const {
  bool existed = false, same = false;
  Missing absent = Missing::Nothing;
  {
    JsonDoc answer;
    if (auto sent = record_sql([&](SurrealDialect d) { return lookup_sql(d, doc.doc_id); }, answer); !sent) {
      return std::unexpected(sent.error());
    }
    // Only the first row decides.
    std::string said;
    auto rows = surreal_last_result(answer, 1, &said);
    if (!rows) {
      absent = missing(said);
      if (absent == Missing::Nothing) return std::unexpected(protect(std::move(rows.error())));
    } else if (!rows->empty()) {
      existed = true;
      same = (*rows)[0].body == doc.body;
    }
  }
  SurrealDialect dialect = memory_->surreal_dialect(cfg_.surreal_url);
  if (absent == Missing::Database) {
    if (auto made = define_database(); !made) return std::unexpected(made.error());
  }
  // Once per run, before anything is written, and also when nothing will
  // be: an ingest in the words mode leaves the index behind either way.
  if (cfg_.match == MatchMode::Words && !words_defined_) {
    if (auto defined = define_words(dialect); !defined) return std::unexpected(defined.error());
  }
  if (same) return IngestOutcome::Unchanged;
  if (dialect != SurrealDialect::V3 && doc.body.find('\0') != std::string::npos) {
    // 2.x strings cannot hold U+0000 at all: its parser refuses the escape
    // and no function makes the character.
    return std::unexpected(BackendError::ingest_unsupported(
        "SurrealDB 2.x cannot store the NUL character (U+0000) that this document holds; SurrealDB 3.x can"));
  }
  if (auto written = execute(write_sql(dialect, doc)); !written) return std::unexpected(written.error());
  return existed ? IngestOutcome::Updated : IngestOutcome::Created;
}

}  // namespace tavro
