#include "mcp/tools.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "commands/fetch.h"
#include "commands/render.h"
#include "commands/search.h"
#include "commands/wiring.h"
#include "mcp/ingest_tool.h"
#include "mcp/message.h"
#include "records/records.h"
#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro::mcp {
namespace {

constexpr std::uint64_t kMaxLimit = 1000;
constexpr std::uint64_t kDefaultLimit = 8;
constexpr std::uint64_t kMaxChars = 200000;
constexpr std::uint64_t kDefaultMaxChars = 50000;

constexpr std::string_view kBackendNames = R"(["joplin","surreal","vertex"])";

constexpr std::string_view kReadOnly = R"({"readOnlyHint":true,"openWorldHint":false})";

// The server's TAVRO_RAG_MATCH as the schema's default; none when the
// setting is not a mode (a call without "match" then says so).
std::string match_default(const SessionWiring& session) {
  auto mode = session.match(std::nullopt);
  if (!mode) return "";
  return *mode == MatchMode::Words ? R"("default":"words",)" : R"("default":"phrase",)";
}

std::string search_tool(const SessionWiring& session) {
  return fmt::format(
      R"({{"name":"search","title":"Search your notes","description":"Searches the user's own knowledge stores )"
      R"((Joplin notes, SurrealDB records and, when asked, a Vertex AI RAG corpus) at once and returns one ranked )"
      R"(list of hits, each with its backend, id, title and a short excerpt around the match. Use fetch with a )"
      R"(hit's backend and id to read the whole document. A backend that fails is reported in warnings; the )"
      R"(others still answer. For a question or a few keywords use match \"words\": every store returns the )"
      R"(documents holding any of the words, best first (SurrealDB by its full-text relevance, Joplin's finds )"
      R"(ranked by BM25, those holding all the words first), and a document several stores hold is listed )"
      R"(once. Use match \"phrase\" to find an exact text (a name, an error message, a quote) as written.",)"
      R"("inputSchema":{{"type":"object","properties":{{)"
      R"("query":{{"type":"string","minLength":1,"description":"What to look for: words matched in titles and bodies."}},)"
      R"("backends":{{"type":"array","items":{{"type":"string","enum":{}}},"uniqueItems":true,)"
      R"("description":"Which stores to search; by default the user's configured set (joplin and surreal)."}},)"
      R"("limit":{{"type":"integer","minimum":1,"maximum":{},"default":{},)"
      R"("description":"Most hits kept from each backend."}},)"
      R"("match":{{"type":"string","enum":["words","phrase"],{})"
      R"("description":"words: the query's words, punctuation and common words left out; any of them, ranked, )"
      R"(each document once (SurrealDB stems them and ignores case and accents; Joplin matches word starts). )"
      R"(phrase: the query as one case-insensitive text."}}}},)"
      R"("required":["query"],"additionalProperties":false}},)"
      R"("outputSchema":{{"type":"object","properties":{{"query":{{"type":"string"}},"limit":{{"type":"integer"}},)"
      R"("backends":{{"type":"array","items":{{"type":"string"}}}},)"
      R"("results":{{"type":"array","items":{{"type":"object","properties":{{"backend":{{"type":"string"}},)"
      R"("backends":{{"type":"array","items":{{"type":"string"}},"description":"Match words only, where each )"
      R"(document is listed once: every store that holds it (under the same id); backend is the one whose )"
      R"(title and snippet are shown."}},)"
      R"("id":{{"type":"string"}},"title":{{"type":"string"}},"snippet":{{"type":"string"}},)"
      R"("score":{{"anyOf":[{{"type":"number"}},{{"type":"null"}}]}}}},"required":["backend","id","title","snippet","score"]}}}},)"
      R"("warnings":{{"type":"array","items":{{"type":"object","properties":{{"backend":{{"type":"string"}},)"
      R"("message":{{"type":"string"}}}},"required":["backend","message"]}}}}}},)"
      R"("required":["query","limit","backends","results","warnings"]}},"annotations":{}}})",
      kBackendNames, kMaxLimit, kDefaultLimit, match_default(session), kReadOnly);
}

std::string fetch_tool() {
  return fmt::format(
      R"({{"name":"fetch","title":"Read a stored document","description":"Returns the whole stored text of a )"
      R"(search hit (Joplin or SurrealDB), in slices: offset and max_chars count Unicode characters, and )"
      R"(next_offset is present when more remains. Vertex AI contexts come whole from search only.",)"
      R"("inputSchema":{{"type":"object","properties":{{)"
      R"("backend":{{"type":"string","enum":{},"description":"The hit's backend."}},)"
      R"("id":{{"type":"string","minLength":1,"description":"The hit's id."}},)"
      R"("offset":{{"type":"integer","minimum":0,"default":0,"description":"First character of the slice."}},)"
      R"("max_chars":{{"type":"integer","minimum":1,"maximum":{},"default":{},)"
      R"("description":"Most characters in the slice."}}}},"required":["backend","id"],"additionalProperties":false}},)"
      R"("outputSchema":{{"type":"object","properties":{{"backend":{{"type":"string"}},"id":{{"type":"string"}},)"
      R"("title":{{"type":"string"}},"body":{{"type":"string"}},"total_chars":{{"type":"integer"}},)"
      R"("next_offset":{{"type":"integer"}}}},"required":["backend","id","title","body","total_chars"]}},)"
      R"("annotations":{}}})",
      kBackendNames, kMaxChars, kDefaultMaxChars, kReadOnly);
}

constexpr std::array<BackendId, 3> kSearchable{BackendId::Joplin, BackendId::Surreal, BackendId::Vertex};
constexpr std::array<std::string_view, 2> kMatchModes{"words", "phrase"};

Checked<CallWork> search_call(simdjson::dom::object given) {
  auto args = Arguments::of(given, "search", {"query", "backends", "limit", "match"});
  if (!args) return std::unexpected(args.error());
  auto query = args->text("query", "the words to look for");
  if (!query) return std::unexpected(query.error());
  auto chosen = args->backends("backends", kSearchable);
  if (!chosen) return std::unexpected(chosen.error());
  auto limit = args->integer("limit", 1, kMaxLimit, kDefaultLimit);
  if (!limit) return std::unexpected(limit.error());
  auto match_name =
      args->choice("match", kMatchModes, R"("words" (any of the words, ranked) or "phrase" (the exact text))");
  if (!match_name) return std::unexpected(match_name.error());
  std::optional<MatchMode> match;
  if (*match_name) match = **match_name == "words" ? MatchMode::Words : MatchMode::Phrase;
  return CallWork([query = std::string(*query), chosen = *chosen, limit = *limit, match](const CallContext& context) {
    Wiring wiring = context.session.for_call(context.cancel);
    // Without a choice the server's setting decides, read as each call reads
    // the rest of the configuration.
    auto mode = context.session.match(match);
    if (!mode) return error_result(mode.error());
    wiring.match = *mode;
    auto report = search_report(query, chosen, limit, wiring);
    if (!report) return error_result(report.error());
    std::string result = structured_result(search_json(*report, JsonLayout::Compact));
    if (!fits(result)) {
      // A backend's failure stays a warning beside the others' hits even
      // when the service said megabytes about it, and a hit stays a hit
      // under a title of megabytes: those texts are cut.
      for (Warning& w : report->warnings) w.message = shortened(w.message, 4000);
      for (Hit& hit : report->results) hit.title = shortened(hit.title, 4000);
      result = structured_result(search_json(*report, JsonLayout::Compact));
    }
    if (!fits(result)) {
      return error_result("the search result is too large for one message: lower limit, or search fewer backends");
    }
    return result;
  });
}

Checked<CallWork> fetch_call(simdjson::dom::object given) {
  auto args = Arguments::of(given, "fetch", {"backend", "id", "offset", "max_chars"});
  if (!args) return std::unexpected(args.error());
  auto backend = args->backend("backend", "the hit's backend");
  if (!backend) return std::unexpected(backend.error());
  auto id = args->text("id", "a hit's id");
  if (!id) return std::unexpected(id.error());
  auto offset = args->integer("offset", 0, UINT64_MAX, 0, "of 0 or more: the first character to return");
  if (!offset) return std::unexpected(offset.error());
  auto max_chars = args->integer("max_chars", 1, kMaxChars, kDefaultMaxChars);
  if (!max_chars) return std::unexpected(max_chars.error());
  return CallWork([backend = *backend, id = std::string(*id), offset = *offset,
                   max_chars = *max_chars](const CallContext& context) {
    auto doc = fetch_document(backend, id, context.session.for_call(context.cancel));
    if (!doc) return error_result(doc.error().message);
    auto slice = slice_document(backend, std::move(*doc), offset, max_chars);
    if (!slice) return error_result(slice.error());
    std::string result = structured_result(fetch_json(*slice, JsonLayout::Compact));
    if (!fits(result)) {
      // A title of megabytes is cut, so that lowering max_chars can help.
      slice->title = shortened(slice->title, 4000);
      result = structured_result(fetch_json(*slice, JsonLayout::Compact));
    }
    if (!fits(result)) return error_result("the slice is too large for one message: lower max_chars");
    return result;
  });
}

}  // namespace

bool fits(const std::string& result) {
  // {"jsonrpc":"2.0","id":ID,"result":RESULT} and its newline.
  constexpr std::size_t kEnvelope = 64;
  return result.size() + kMaxId + kEnvelope <= kMaxMessage;
}

std::string structured_result(const std::string& json) {
  std::string out = R"({"content":[{"type":"text","text":)";
  append_json_str(out, json);
  out.append(R"(}],"structuredContent":)").append(json).append(R"(,"isError":false})");
  return out;
}

std::string tools_list_result(const SessionWiring& session) {
  return R"({"tools":[)" + search_tool(session) + "," + fetch_tool() + "," + ingest_tool() + "]}";
}

std::string error_result(std::string_view text) {
  // A service's own words (a failed statement's text) may run to megabytes;
  // the first 4000 characters say what went wrong.
  std::string out = R"({"content":[{"type":"text","text":)";
  append_json_str(out, shortened(text, 4000));
  out.append(R"(}],"isError":true})");
  return out;
}

std::variant<CallRefused, ArgumentError, CallWork> prepare_call(simdjson::dom::element params, bool has_params) {
  std::string_view name;
  if (!has_params || params["name"].get(name) != simdjson::SUCCESS) {
    return CallRefused{kInvalidParams, "Invalid params: tools/call names its tool in \"name\""};
  }
  if (name != "search" && name != "fetch" && name != "ingest") {
    return CallRefused{kInvalidParams, fmt::format("Invalid params: unknown tool {}: use search, fetch or ingest",
                                                   json_str(echoed(name)))};
  }
  simdjson::dom::object args;
  simdjson::dom::element given;
  if (params["arguments"].get(given) == simdjson::SUCCESS) {
    if (given.get_object().get(args) != simdjson::SUCCESS) return ArgumentError{"arguments must be an object"};
  } else {
    // No arguments at all: an empty object, so the missing ones are named.
    static const simdjson::padded_string kEmpty = simdjson::padded_string(std::string_view("{}"));
    thread_local simdjson::dom::parser empty_parser;
    if (empty_parser.parse(kEmpty).get_object().get(args) != simdjson::SUCCESS) {
      return ArgumentError{"arguments must be an object"};
    }
  }
  Checked<CallWork> call;
  if (name == "ingest") {
    std::optional<std::string> token;
    simdjson::dom::element t;
    if (params["_meta"]["progressToken"].get(t) == simdjson::SUCCESS && (t.is_string() || t.is_int64() || t.is_uint64())) {
      token = simdjson::minify(t);
      if (token->size() > kMaxId) token.reset();
    }
    call = ingest_call(args, std::move(token));
  } else {
    call = name == "search" ? search_call(args) : fetch_call(args);
  }
  if (!call) return std::move(call.error());
  return std::move(*call);
}

}  // namespace tavro::mcp
