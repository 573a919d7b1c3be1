#include "backends/surreal.h"

#include <unicode/ucasemap.h>

#include <memory>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/secrets.h"
#include "text/json_write.h"
#include "text/snippet.h"

namespace tavro {

std::string unicode_lower(std::string_view text) {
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

std::expected<std::vector<simdjson::dom::element>, BackendError> surreal_last_result(
    simdjson::dom::element answer) {
  simdjson::dom::array statements;
  if (answer.get_array().get(statements) != simdjson::SUCCESS) {
    return std::unexpected(BackendError::protocol("SurrealDB /sql response is not an array"));
  }
  if (statements.size() == 0) {
    return std::unexpected(BackendError::protocol("empty SurrealDB /sql response"));
  }
  simdjson::dom::element last = statements.at(statements.size() - 1).value_unsafe();
  std::string_view status;
  if (last["status"].get_string().get(status) == simdjson::SUCCESS && status == "OK") {
    std::vector<simdjson::dom::element> rows;
    simdjson::dom::array result;
    if (last["result"].get_array().get(result) == simdjson::SUCCESS) {
      rows.reserve(result.size());
      for (simdjson::dom::element row : result) rows.push_back(row);
    }
    return rows;
  }
  simdjson::dom::element result;
  std::string detail;
  if (last.is_object() && last["result"].get(result) == simdjson::SUCCESS) {
    detail = compact_json(result);
  }
  return std::unexpected(BackendError::protocol("SurrealDB statement failed: " + detail));
}

std::vector<RawHit> parse_surreal_rows(const std::vector<simdjson::dom::element>& rows,
                                       std::string_view query) {
  std::vector<RawHit> hits;
  hits.reserve(rows.size());
  for (simdjson::dom::element row : rows) {
    RawHit hit;
    simdjson::dom::element id;
    if (row["id"].get(id) == simdjson::SUCCESS) {
      std::string_view text;
      hit.id = id.get_string().get(text) == simdjson::SUCCESS ? std::string(text) : compact_json(id);
    }
    std::string_view title, body;
    if (row["title"].get_string().get(title) == simdjson::SUCCESS) hit.title = title;
    if (row["body"].get_string().get(body) != simdjson::SUCCESS) body = {};
    hit.snippet = snippet(body, query);
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::expected<void, BackendError> SurrealBackend::sql(std::string_view text, JsonDoc& doc) const {
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/sql", cfg_.surreal_url);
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
  std::string basic = credentials_text();
  return read_answer(agent_.send(request), "SurrealDB", {basic, cfg_.surreal_pass.value_or("")}, doc);
}

std::string SurrealBackend::credentials_text() const {
  if (!cfg_.surreal_user || !cfg_.surreal_pass) return {};
  return basic_credentials(*cfg_.surreal_user, *cfg_.surreal_pass);
}

BackendError SurrealBackend::protect(BackendError error) const {
  // The password never reaches a warning, even when the server echoes it,
  // alone or as the Basic credentials it was sent in.
  if (!cfg_.surreal_pass) return error;
  std::string basic = credentials_text();
  return redact(std::move(error), {basic, *cfg_.surreal_pass});
}

std::string SurrealBackend::search_sql(std::string_view query, std::uint64_t limit) const {
  return fmt::format(
      "LET $q = {}; SELECT meta::id(id) AS id, title, body FROM type::table({}) WHERE "
      "string::lowercase(title ?? '') CONTAINS $q OR string::lowercase(body ?? '') CONTAINS $q "
      "LIMIT {};",
      json_str(unicode_lower(query)), json_str(cfg_.surreal_table), limit);
}

std::expected<std::vector<RawHit>, BackendError> SurrealBackend::search(std::string_view query,
                                                                        std::uint64_t limit) const {
  JsonDoc doc;
  if (auto sent = sql(search_sql(query, limit), doc); !sent) return std::unexpected(sent.error());
  auto rows = surreal_last_result(doc.root);
  if (!rows) return std::unexpected(protect(std::move(rows.error())));
  return parse_surreal_rows(*rows, query);
}

std::expected<IngestOutcome, BackendError> SurrealBackend::ingest(const Document& doc) const {
  std::string thing = fmt::format("type::thing({}, {})", json_str(cfg_.surreal_table),
                                  json_str(doc.doc_id));
  bool existed = false;
  {
    JsonDoc answer;
    if (auto sent = sql(fmt::format("SELECT body FROM {};", thing), answer); !sent) {
      return std::unexpected(sent.error());
    }
    auto rows = surreal_last_result(answer.root);
    if (!rows) return std::unexpected(protect(std::move(rows.error())));
    if (!rows->empty()) {
      existed = true;
      std::string_view stored;
      if ((*rows)[0]["body"].get_string().get(stored) == simdjson::SUCCESS && stored == doc.body) {
        return IngestOutcome::Unchanged;
      }
    }
  }
  std::string text;
  text.reserve(doc.body.size() + doc.title.size() + doc.path.size() + thing.size() + 96);
  text.append("UPSERT ").append(thing).append(" CONTENT {\"title\":");
  append_json_str(text, doc.title);
  text.append(",\"body\":");
  append_json_str(text, doc.body);
  text.append(",\"source\":");
  append_json_str(text, doc.path);
  text.append(",\"ingested_by\":\"tavro-rag\"};");
  JsonDoc answer;
  if (auto sent = sql(text, answer); !sent) return std::unexpected(sent.error());
  if (auto rows = surreal_last_result(answer.root); !rows) return std::unexpected(protect(std::move(rows.error())));
  return existed ? IngestOutcome::Updated : IngestOutcome::Created;
}

}  // namespace tavro
