/*
 * Searches a Vertex RAG corpus over HTTP and turns the contexts it returns into hits. A search
 * checks the settings, obtains an access token by running a command line tool, posts a JSON
 * request and streams the answer through the parser below. Fetching and ingesting are refused
 * outright. A failure at any stage comes back as a BackendError, and nothing is kept between
 * searches, so the token is obtained anew for each one.
 */
#include "backends/vertex.h"

#include <algorithm>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/child.h"
#include "text/json_write.h"
#include "text/snippet.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// A region name is letters, digits and hyphens; anything else could move the
// request (and the bearer token) to another host.
bool plain_region(std::string_view location) {
  // The empty check is needed because all_of is true for an empty range. "us-central1" passes,
  // while "a.b/c" fails at the dot.
  return !location.empty() && std::all_of(location.begin(), location.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

// The order matters: access_token tries the commands from first to last and stops at the first
// usable token.
VertexBackend::VertexBackend(RagConfig cfg, HttpAgent agent)
    : cfg_(std::move(cfg)),
      agent_(std::move(agent)),
      token_commands_{{"gcloud", "auth", "print-access-token"}, {"nuv", "token"}} {}

// The given base replaces the scheme and host that url() would build from the region; the path
// after it and the checks in search stay the same.
VertexBackend::VertexBackend(RagConfig cfg, HttpAgent agent, std::string base_url)
    : VertexBackend(std::move(cfg), std::move(agent)) {
  base_url_ = std::move(base_url);
}

std::string VertexBackend::url() const {
  std::string base = base_url_ ? *base_url_ : fmt::format("https://{}{}", cfg_.vertex_location, kVertexHostSuffix);
  return fmt::format("{}/v1/projects/{}/locations/{}:retrieveContexts", base, cfg_.vertex_project.value_or(""),
                     cfg_.vertex_location);
}

// A value with a slash counts as a full resource name and is used as it is; a bare id such as
// "123" becomes "projects/p/locations/us-central1/ragCorpora/123" for project p in that region.
std::string VertexBackend::corpus_name() const {
  // value_or returns a new string here; binding it to a const reference keeps it alive until the
  // function returns.
  const std::string& corpus = cfg_.vertex_rag_corpus.value_or("");
  if (corpus.find('/') != std::string::npos) return corpus;
  return fmt::format("projects/{}/locations/{}/ragCorpora/{}", cfg_.vertex_project.value_or(""),
                     cfg_.vertex_location, corpus);
}

// For the query "q" and limit 8 the body is
// {"vertexRagStore":{"ragResources":[{"ragCorpus":"..."}]},"query":{"text":"q","ragRetrievalConfig":{"topK":8}}}.
// Each open needs its matching close, innermost first.
std::string VertexBackend::request_body(std::string_view query, std::uint64_t limit) const {
  // The v1 RagQuery takes the number of contexts as ragRetrievalConfig.topK,
  // an int32: a larger limit asks for as many as the field can hold.
  const std::uint64_t top_k = std::min<std::uint64_t>(limit, kVertexMaxTopK);
  JsonWriter w;
  w.open('{');
  w.open_member("vertexRagStore", '{');
  w.open_member("ragResources", '[');
  w.item();
  w.open('{');
  w.string_member("ragCorpus", corpus_name());
  w.close('}');
  w.close(']');
  w.close('}');
  w.open_member("query", '{');
  w.string_member("text", query);
  w.open_member("ragRetrievalConfig", '{');
  w.number_member("topK", top_k);
  w.close('}');
  w.close('}');
  w.close('}');
  return w.take();
}

// A command that fails in any way only records why and lets the next one run. Each failure
// overwrites the one before, so if gcloud times out and nuv prints nothing, the error speaks of
// nuv alone.
std::expected<std::string, BackendError> VertexBackend::access_token() const {
  std::string last_failure = "no token command configured";
  for (const std::vector<std::string>& command : token_commands_) {
    if (command.empty()) continue;
    const std::string& program = command.front();
    auto ran = run_child(command, ChildLimits{.time = token_time_limit_});
    if (!ran) {
      last_failure = fmt::format("{}: {}", program, ran.error());
      continue;
    }
    if (ran->timed_out) {
      // The limit's count is divided by 1000.0, not 1000, to keep fractions: 1500 reads as "1.5
      // s".
      last_failure = fmt::format("{} failed: timed out after {:g} s", program, token_time_limit_.count() / 1000.0);
      continue;
    }
    if (!ran->success) {
      std::string err = lossy_utf8(ran->err);
      // Cutting by code points after the UTF-8 repair keeps a character from being split in the
      // message.
      last_failure = fmt::format("{} failed: {}", program, trim_unicode_space(first_code_points(err, 120)));
      continue;
    }
    // Output that was cut holds only part of what was printed, so it is refused even though the
    // command succeeded.
    if (ran->out_cut) {
      last_failure = fmt::format("{} printed an oversized token (over {} KiB)", program, ChildLimits{}.kept / 1024);
      continue;
    }
    std::string out = lossy_utf8(ran->out);
    // The view points into out, which must outlive it. Trimming has to come before the header_safe
    // check, since the line break that ends a command's output would otherwise fail it.
    std::string_view token = trim_unicode_space(out);
    if (token.empty()) {
      last_failure = fmt::format("{} printed an empty token", program);
      continue;
    }
    // The token goes into a header: a line break in it would add headers of
    // its own. The token itself is never shown.
    if (!header_safe(token)) {
      last_failure = fmt::format("{} printed a token with control characters", program);
      continue;
    }
    return std::string(token);
  }
  return std::unexpected(BackendError::not_configured(fmt::format("no GCP access token ({})", last_failure)));
}

// Walks the answer once, member by member, and adds a hit for each context it reaches. If the JSON
// turns out to be broken partway, the hits gathered so far are dropped and only the error is
// returned.
std::expected<std::vector<RawHit>, BackendError> parse_vertex_contexts(JsonDoc& answer, std::string_view query,
                                                                       std::uint64_t limit) {
  using namespace simdjson::ondemand;
  // No more contexts than were asked for: only the first `limit` can be kept.
  const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kVertexMaxTopK));
  std::vector<RawHit> hits;
  // When the element yields no object and no error, a hit is still added, with an empty id and
  // title.
  auto context_hit = [&](value& context) {
    object fields;
    bool found = false;
    std::optional<std::string_view> text[3];  // sourceUri, sourceDisplayName, text
    if (auto e = as_object(context, fields, found)) return e;
    if (found) {
      auto e = for_members(fields, {"sourceUri", "sourceDisplayName", "text"},
                           [&](std::size_t i, value& v) { return get_text(v, text[i]); });
      if (e) return e;
    }
    std::string_view uri = text[0].value_or(""), title = text[1].value_or("");
    // The display name stands in as the id when the source URI is missing or empty. All three
    // values become strings of their own, so the hits can outlive the parsed document.
    hits.push_back({std::string(uri.empty() ? title : uri), std::string(title), snippet(text[2].value_or(""), query)});
    return simdjson::SUCCESS;
  };
  // "contexts" inside "contexts", each time the first member of that name.
  auto inner = [&](std::size_t, value& v) {
    object outer;
    bool found = false;
    // Without an object here e is SUCCESS, so the walk ends normally and the result is an empty
    // list, not an error.
    if (auto e = as_object(v, outer, found); e || !found) return e;
    return for_members(outer, {"contexts"}, [&](std::size_t, value& list) {
      array contexts;
      bool is_array = false;
      if (auto e = as_array(list, contexts, is_array); e || !is_array) return e;
      return for_elements(contexts, context_hit, keep);
    });
  };
  auto read = [&](object& root) { return for_members(root, {"contexts"}, inner); };
  if (auto e = read_root(answer, read, nullptr)) return std::unexpected(bad_json("Vertex", json_fault(answer, e)));
  return hits;
}

// The settings are checked before the token is requested, so a wrong one is reported without
// starting a child process or sending anything. The first problem found is the one reported.
std::expected<std::vector<RawHit>, BackendError> VertexBackend::search(std::string_view query,
                                                                       std::uint64_t limit) const {
  if (!cfg_.vertex_project) {
    return std::unexpected(BackendError::not_configured("set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)"));
  }
  if (!cfg_.vertex_rag_corpus) {
    return std::unexpected(BackendError::not_configured("set VERTEX_RAG_CORPUS to a ragCorpora id or name"));
  }
  if (!plain_region(cfg_.vertex_location)) {
    return std::unexpected(BackendError::not_configured(fmt::format(
        "VERTEX_LOCATION must be a region name such as us-central1 (letters, digits, hyphens), got {}",
        quoted_form(cfg_.vertex_location))));
  }
  // The project goes into the request line: a line break there would split
  // the request that carries the token.
  if (!header_safe(*cfg_.vertex_project)) {
    return std::unexpected(BackendError::not_configured(
        "VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT) must not contain control characters such as line breaks"));
  }
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));

  HttpRequest request;
  request.method = "POST";
  request.url = url();
  request.headers = {"Authorization: Bearer " + *token};
  std::string body = request_body(query, limit);
  request.body = body;
  request.content_type = "application/json";
  // The access token never reaches a warning, even when the service echoes it.
  JsonDoc doc;
  // The result of the send goes straight into read_answer, so this one check covers both a failed
  // exchange and an unusable answer.
  if (auto got = read_answer(agent_.send(request), "Vertex", {*token}, doc); !got) {
    return std::unexpected(std::move(got.error()));
  }
  return parse_vertex_contexts(doc, query, limit);
}

std::expected<std::optional<StoredDocument>, BackendError> VertexBackend::fetch(std::string_view) const {
  return std::unexpected(BackendError::not_configured(std::string(kVertexFetchRefused)));
}

// Unlike fetch, which reports not_configured, this refusal has a kind of its own, so callers can
// tell the two apart.
std::expected<IngestOutcome, BackendError> VertexBackend::ingest(const Document&) const {
  return std::unexpected(BackendError::ingest_unsupported(std::string(kVertexIngestRefused)));
}

}  // namespace tavro
