#include "backends/joplin.h"

#include <fmt/format.h>

#include "retrieval/snippet.h"

namespace tavro {
namespace {

BackendError bad_json(std::string_view why) {
  return BackendError::protocol(fmt::format("bad JSON from Joplin: {}", why));
}

}  // namespace

BackendError JoplinBackend::failed(HttpFailure failure) const {
  auto* t = std::get_if<TransportFailure>(&failure);
  BackendError error = t && t->in_body ? bad_json(t->description) : http_error(std::move(failure));
  // Never let the token through, whatever the service echoes back.
  std::string token = cfg_.joplin_token.value_or("");
  return redact(std::move(error), {token, percent_encode(token)});
}

std::vector<RawHit> parse_joplin_search(simdjson::dom::element answer, std::string_view query) {
  std::vector<RawHit> hits;
  simdjson::dom::array items;
  if (answer["items"].get_array().get(items) != simdjson::SUCCESS) return hits;
  hits.reserve(items.size());
  for (simdjson::dom::element item : items) {
    RawHit hit;
    std::string_view id, title, body;
    if (item["id"].get_string().get(id) == simdjson::SUCCESS) hit.id = id;
    if (item["title"].get_string().get(title) == simdjson::SUCCESS) hit.title = title;
    if (item["body"].get_string().get(body) != simdjson::SUCCESS) body = {};
    hit.snippet = snippet(body, query);
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::expected<std::vector<RawHit>, BackendError> JoplinBackend::search(std::string_view query,
                                                                       std::uint64_t limit) const {
  if (!cfg_.joplin_token) return std::unexpected(BackendError::not_configured(std::string(kNoJoplinToken)));
  HttpRequest request;
  request.url = fmt::format("{}/search?query={}&fields=id,title,body&limit={}&token={}",
                            cfg_.joplin_url, percent_encode(query), limit,
                            percent_encode(*cfg_.joplin_token));
  auto response = agent_.send(request);
  if (!response) return std::unexpected(failed(std::move(response.error())));
  JsonDoc doc;
  if (auto fault = read_json(doc, std::move(response->body))) return std::unexpected(bad_json(*fault));
  return parse_joplin_search(doc.root, query);
}

std::string JoplinBackend::note_json(const Document& doc) const {
  std::string out;
  out.reserve(doc.body.size() + doc.title.size() + doc.path.size() + 128);
  out.append("{\"id\":");
  append_json_str(out, doc.doc_id);
  out.append(",\"title\":");
  append_json_str(out, doc.title);
  out.append(",\"body\":");
  append_json_str(out, doc.body);
  out.append(",\"source_url\":");
  append_json_str(out, doc.path);
  if (cfg_.joplin_notebook_id) {
    out.append(",\"parent_id\":");
    append_json_str(out, *cfg_.joplin_notebook_id);
  }
  out.push_back('}');
  return out;
}

std::expected<IngestOutcome, BackendError> JoplinBackend::ingest(const Document& doc) const {
  if (!cfg_.joplin_token) return std::unexpected(BackendError::not_configured(std::string(kNoJoplinToken)));
  std::string token = percent_encode(*cfg_.joplin_token);
  HttpRequest lookup;
  lookup.url = fmt::format("{}/notes/{}?fields=id,body&token={}", cfg_.joplin_url, doc.doc_id, token);
  auto found = agent_.send(lookup);
  bool exists = false;
  if (found) {
    JsonDoc answer;
    if (auto fault = read_json(answer, std::move(found->body))) return std::unexpected(bad_json(*fault));
    std::string_view stored;
    if (answer.root["body"].get_string().get(stored) != simdjson::SUCCESS) stored = {};
    if (stored == doc.body) return IngestOutcome::Unchanged;
    exists = true;
  } else {
    auto* status = std::get_if<StatusFailure>(&found.error());
    if (status == nullptr || status->status != 404) return std::unexpected(failed(std::move(found.error())));
  }
  HttpRequest write;
  std::string body = note_json(doc);
  write.body = body;
  write.content_type = "application/json";
  if (exists) {
    write.method = "PUT";
    write.url = fmt::format("{}/notes/{}?token={}", cfg_.joplin_url, doc.doc_id, token);
  } else {
    write.method = "POST";
    write.url = fmt::format("{}/notes?token={}", cfg_.joplin_url, token);
  }
  auto written = agent_.send(write);
  if (!written) return std::unexpected(failed(std::move(written.error())));
  return exists ? IngestOutcome::Updated : IngestOutcome::Created;
}

}  // namespace tavro
