#include "backends/joplin.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/secrets.h"
#include "text/json_write.h"
#include "text/snippet.h"
#include "text/words.h"
#include "text/url_encode.h"

namespace tavro {
namespace {

constexpr std::string_view kService = "Joplin";

// Joplin's Data API serves at most 100 items per page and answers a larger
// limit with HTTP 400, failing the whole search; asking for 100 returns
// every hit the caller could keep from one page.
constexpr std::uint64_t kMaxSearchLimit = 100;

// The base URL goes into every request line; JOPLIN_PORT builds it when
// JOPLIN_URL is unset.
std::optional<BackendError> unsendable_url(const RagConfig& cfg) {
  if (!header_safe(cfg.joplin_url)) {
    return BackendError::not_configured(
        "JOPLIN_URL (or JOPLIN_PORT) must not contain control characters such as line breaks");
  }
  if (cfg.joplin_port_invalid) {
    return BackendError::not_configured("JOPLIN_PORT must be a port number such as 41184");
  }
  return std::nullopt;
}

}  // namespace

// Never let the token through, whatever the service echoes back, nor the
// password of the URL's user part, nor the Basic credentials libcurl builds
// from that part.
BackendError JoplinBackend::failed(HttpFailure failure) const {
  std::string token = cfg_.joplin_token.value_or("");
  auto [url_pw, url_basic] = url_secrets(cfg_.joplin_url);
  return exchange_error(std::move(failure), kService, {token, url_pw, url_basic});
}

std::expected<void, BackendError> JoplinBackend::answer(std::expected<HttpResponse, HttpFailure> exchange,
                                                        JsonDoc& doc) const {
  std::string token = cfg_.joplin_token.value_or("");
  auto [url_pw, url_basic] = url_secrets(cfg_.joplin_url);
  return read_answer(std::move(exchange), kService, {token, url_pw, url_basic}, doc);
}

std::expected<std::vector<RawHit>, BackendError> parse_joplin_search(JsonDoc& answer, std::string_view query,
                                                                     std::uint64_t limit,
                                                                     const std::vector<std::string>* words) {
  using namespace simdjson::ondemand;
  // No more items than were asked for: only the first `limit` can be kept.
  const auto keep = static_cast<std::size_t>(std::min(limit, kMaxSearchLimit));
  std::vector<RawHit> hits;
  auto item_hit = [&](value& item) {
    object fields;
    bool found = false;
    hits.emplace_back();
    if (auto e = as_object(item, fields, found); e || !found) return e;
    std::optional<std::string_view> text[3];
    if (auto e = for_members(fields, {"id", "title", "body"}, [&](std::size_t i, value& v) { return get_text(v, text[i]); })) {
      return e;
    }
    RawHit& hit = hits.back();
    hit.id = text[0].value_or("");
    hit.title = text[1].value_or("");
    hit.snippet = words ? words_snippet(text[2].value_or(""), *words) : snippet(text[2].value_or(""), query);
    return simdjson::SUCCESS;
  };
  auto read = [&](object& root) {
    return for_members(root, {"items"}, [&](std::size_t, value& v) {
      array items;
      bool found = false;
      if (auto e = as_array(v, items, found); e || !found) return e;
      return for_elements(items, item_hit, keep);
    });
  };
  if (auto e = read_root(answer, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(answer, e)));
  return hits;
}

std::expected<std::optional<std::string_view>, BackendError> joplin_note_body(JsonDoc& answer) {
  std::optional<std::string_view> body;
  auto read = [&](simdjson::ondemand::object& note) {
    return for_members(note, {"body"}, [&](std::size_t, simdjson::ondemand::value& v) { return get_text(v, body); });
  };
  if (auto e = read_root(answer, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(answer, e)));
  return body;
}

std::expected<std::vector<RawHit>, BackendError> JoplinBackend::search(std::string_view query,
                                                                       std::uint64_t limit) const {
  if (!cfg_.joplin_token) return std::unexpected(BackendError::not_configured(std::string(kNoJoplinToken)));
  if (auto refused = unsendable_url(cfg_)) return std::unexpected(std::move(*refused));
  // The words mode asks Joplin for notes holding every word of the query
  // (its plain search, which stems nothing but matches word prefixes), with
  // the punctuation and very common words left out: they would be read as
  // its query syntax ("-", "title:") or demand words that say nothing.
  std::optional<std::vector<std::string>> words;
  std::string asked(query);
  if (cfg_.match == MatchMode::Words) {
    words = query_words(query);
    if (words->empty()) return std::vector<RawHit>{};
    asked.clear();
    for (const std::string& w : *words) {
      if (!asked.empty()) asked.push_back(' ');
      asked += w;
    }
  }
  HttpRequest request;
  request.url = join_url(cfg_.joplin_url, fmt::format("/search?query={}&fields=id,title,body&limit={}&token={}",
                                                      percent_encode(asked), std::min(limit, kMaxSearchLimit),
                                                      percent_encode(*cfg_.joplin_token)));
  JsonDoc doc;
  if (auto got = answer(agent_.send(request), doc); !got) return std::unexpected(std::move(got.error()));
  return parse_joplin_search(doc, query, limit, words ? &*words : nullptr);
}

std::expected<std::optional<StoredDocument>, BackendError> JoplinBackend::fetch(std::string_view id) const {
  if (!cfg_.joplin_token) return std::unexpected(BackendError::not_configured(std::string(kNoJoplinToken)));
  if (auto refused = unsendable_url(cfg_)) return std::unexpected(std::move(*refused));
  // Percent-encoding leaves dots alone, and "." or ".." as the last segment
  // would move the request to another path: no note has such an id.
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  HttpRequest request;
  request.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?fields=id,title,body&token={}", percent_encode(id),
                                                      percent_encode(*cfg_.joplin_token)));
  auto got = agent_.send(request);
  if (!got) {
    auto* status = std::get_if<StatusFailure>(&got.error());
    if (status != nullptr && status->status == 404) return std::nullopt;
  }
  JsonDoc doc;
  if (auto read = answer(std::move(got), doc); !read) return std::unexpected(std::move(read.error()));
  std::optional<std::string_view> text[3];
  auto note = [&](simdjson::ondemand::object& fields) {
    return for_members(fields, {"id", "title", "body"},
                       [&](std::size_t i, simdjson::ondemand::value& v) { return get_text(v, text[i]); });
  };
  if (auto e = read_root(doc, note, nullptr)) return std::unexpected(bad_json(kService, json_fault(doc, e)));
  return StoredDocument{std::string(text[0].value_or(id)), std::string(text[1].value_or("")),
                        std::string(text[2].value_or(""))};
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
  if (auto refused = unsendable_url(cfg_)) return std::unexpected(std::move(*refused));
  std::string token = percent_encode(*cfg_.joplin_token);
  HttpRequest lookup;
  lookup.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?fields=id,body&token={}", doc.doc_id, token));
  auto found = agent_.send(lookup);
  auto* status = found ? nullptr : std::get_if<StatusFailure>(&found.error());
  bool exists = status == nullptr || status->status != 404;  // 404: not stored yet
  if (exists) {
    JsonDoc stored_note;
    if (auto got = answer(std::move(found), stored_note); !got) return std::unexpected(std::move(got.error()));
    auto stored = joplin_note_body(stored_note);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->value_or("") == doc.body) return IngestOutcome::Unchanged;
  }
  HttpRequest write;
  std::string body = note_json(doc);
  write.body = body;
  write.content_type = "application/json";
  if (exists) {
    write.method = "PUT";
    write.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?token={}", doc.doc_id, token));
  } else {
    write.method = "POST";
    write.url = join_url(cfg_.joplin_url, "/notes?token=" + token);
  }
  auto written = agent_.send(write);
  if (!written) {
    // The write is done once a good status arrived; its body is never read,
    // so a body that breaks off (or runs on) changes nothing.
    auto* t = std::get_if<TransportFailure>(&written.error());
    if (t == nullptr || !t->in_body) return std::unexpected(failed(std::move(written.error())));
  }
  return exists ? IngestOutcome::Updated : IngestOutcome::Created;
}

}  // namespace tavro
