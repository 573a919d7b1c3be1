#include "mcp/tools.h"

#include <fmt/format.h>

#include <algorithm>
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
std::string match_default() {
  auto mode = chosen_match(std::nullopt);
  if (!mode) return "";
  return *mode == MatchMode::Words ? R"("default":"words",)" : R"("default":"phrase",)";
}

std::string search_tool() {
  return fmt::format(
      R"({{"name":"search","title":"Search your notes","description":"Searches the user's own knowledge stores )"
      R"((Joplin notes, SurrealDB records and, when asked, a Vertex AI RAG corpus) at once and returns one ranked )"
      R"(list of hits, each with its backend, id, title and a short excerpt around the match. Use fetch with a )"
      R"(hit's backend and id to read the whole document. A backend that fails is reported in warnings; the )"
      R"(others still answer. For a question or a few keywords use match \"words\": SurrealDB returns the )"
      R"(records holding any of the words, best first by its full-text relevance, and Joplin the notes holding )"
      R"(all of them. Use match \"phrase\" to find an exact text (a name, an error message, a quote) as )"
      R"(written.",)"
      R"("inputSchema":{{"type":"object","properties":{{)"
      R"("query":{{"type":"string","minLength":1,"description":"What to look for: words matched in titles and bodies."}},)"
      R"("backends":{{"type":"array","items":{{"type":"string","enum":{}}},"uniqueItems":true,)"
      R"("description":"Which stores to search; by default the user's configured set (joplin and surreal)."}},)"
      R"("limit":{{"type":"integer","minimum":1,"maximum":{},"default":{},)"
      R"("description":"Most hits kept from each backend."}},)"
      R"("match":{{"type":"string","enum":["words","phrase"],{})"
      R"("description":"words: the query's words, punctuation and common words left out (SurrealDB: any of )"
      R"(them, ranked, stemmed, case and accents ignored; Joplin: all of them). phrase: the query as one )"
      R"(case-insensitive text."}}}},)"
      R"("required":["query"],"additionalProperties":false}},)"
      R"("outputSchema":{{"type":"object","properties":{{"query":{{"type":"string"}},"limit":{{"type":"integer"}},)"
      R"("backends":{{"type":"array","items":{{"type":"string"}}}},)"
      R"("results":{{"type":"array","items":{{"type":"object","properties":{{"backend":{{"type":"string"}},)"
      R"("id":{{"type":"string"}},"title":{{"type":"string"}},"snippet":{{"type":"string"}},)"
      R"("score":{{"type":["number","null"]}}}},"required":["backend","id","title","snippet","score"]}}}},)"
      R"("warnings":{{"type":"array","items":{{"type":"object","properties":{{"backend":{{"type":"string"}},)"
      R"("message":{{"type":"string"}}}},"required":["backend","message"]}}}}}},)"
      R"("required":["query","limit","backends","results","warnings"]}},"annotations":{}}})",
      kBackendNames, kMaxLimit, kDefaultLimit, match_default(), kReadOnly);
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

// One argument check that failed: the text names the argument and the fix.
struct Bad {
  std::string text;
};

std::optional<std::uint64_t> integer_in(simdjson::dom::element v, std::uint64_t low, std::uint64_t high) {
  std::uint64_t n = 0;
  if (v.is_uint64() && v.get_uint64().get(n) == simdjson::SUCCESS && n >= low && n <= high) return n;
  if (v.is_int64()) {
    std::int64_t i = 0;
    if (v.get_int64().get(i) == simdjson::SUCCESS && i >= 0 && static_cast<std::uint64_t>(i) >= low &&
        static_cast<std::uint64_t>(i) <= high) {
      return static_cast<std::uint64_t>(i);
    }
  }
  return std::nullopt;
}

std::string unknown_backend(std::string_view name) {
  return fmt::format("unknown backend {}: use joplin, surreal or vertex", json_str(echoed(name)));
}

// Every member must be one of `known`.
std::optional<Bad> only_known(simdjson::dom::object args, std::initializer_list<std::string_view> known,
                              std::string_view tool, std::string_view list) {
  for (auto [key, value] : args) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return Bad{fmt::format("unknown argument {}: {} takes {}", json_str(echoed(key)), tool, list)};
    }
  }
  return std::nullopt;
}

std::variant<Bad, CallWork> search_call(simdjson::dom::object args) {
  if (auto bad = only_known(args, {"query", "backends", "limit", "match"}, "search", "query, backends, limit and match")) {
    return *bad;
  }
  std::string_view query;
  if (args["query"].get(query) != simdjson::SUCCESS || query.empty()) {
    return Bad{"query must be a non-empty string: the words to look for"};
  }
  std::vector<BackendId> chosen;
  simdjson::dom::element backends;
  if (args["backends"].get(backends) == simdjson::SUCCESS) {
    simdjson::dom::array list;
    if (backends.get_array().get(list) != simdjson::SUCCESS) {
      return Bad{"backends must be an array of backend names: joplin, surreal or vertex"};
    }
    for (simdjson::dom::element item : list) {
      std::string_view name;
      if (item.get(name) != simdjson::SUCCESS) {
        return Bad{"backends must be an array of backend names: joplin, surreal or vertex"};
      }
      auto id = backend_named(name);
      if (!id) return Bad{unknown_backend(name)};
      if (std::find(chosen.begin(), chosen.end(), *id) != chosen.end()) {
        return Bad{fmt::format("backend {} is listed twice in backends: list each backend once", json_str(echoed(name)))};
      }
      chosen.push_back(*id);
    }
    if (chosen.empty()) return Bad{"backends must name at least one backend: joplin, surreal or vertex (or be left out)"};
  }
  std::uint64_t limit = kDefaultLimit;
  simdjson::dom::element limit_value;
  if (args["limit"].get(limit_value) == simdjson::SUCCESS) {
    auto n = integer_in(limit_value, 1, kMaxLimit);
    if (!n) return Bad{fmt::format("limit must be an integer from 1 to {}", kMaxLimit)};
    limit = *n;
  }
  std::optional<MatchMode> match;
  simdjson::dom::element match_value;
  if (args["match"].get(match_value) == simdjson::SUCCESS) {
    std::string_view m;
    if (match_value.get(m) != simdjson::SUCCESS || (m != "words" && m != "phrase")) {
      return Bad{"match must be \"words\" (any of the words, ranked) or \"phrase\" (the exact text)"};
    }
    match = m == "words" ? MatchMode::Words : MatchMode::Phrase;
  }
  return CallWork([query = std::string(query), chosen, limit, match](const CallContext& context) {
    // Without a choice the server's setting decides, read as each call reads
    // the rest of the configuration.
    auto mode = chosen_match(match);
    if (!mode) return error_result(mode.error());
    Wiring wiring = cancellable_wiring(context.cancel, context.memory);
    wiring.match = *mode;
    auto report = search_report(query, chosen, limit, wiring);
    if (!report) return error_result(report.error());
    std::string result = structured_result(compact_json(search_json(*report)));
    if (!fits(result)) {
      // A backend's failure stays a warning beside the others' hits even
      // when the service said megabytes about it: its text is cut.
      for (Warning& w : report->warnings) w.message = shortened(w.message, 4000);
      result = structured_result(compact_json(search_json(*report)));
    }
    if (!fits(result)) {
      return error_result("the search result is too large for one message: lower limit, or search fewer backends");
    }
    return result;
  });
}

// Byte offset of code point `n` of valid UTF-8 text (its size when past it).
std::size_t byte_of(std::string_view text, std::uint64_t n) {
  std::size_t at = 0;
  while (at < text.size() && n > 0) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    --n;
  }
  return at;
}

std::uint64_t code_points(std::string_view text) {
  return static_cast<std::uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::variant<Bad, CallWork> fetch_call(simdjson::dom::object args) {
  if (auto bad = only_known(args, {"backend", "id", "offset", "max_chars"}, "fetch",
                            "backend, id, offset and max_chars")) {
    return *bad;
  }
  std::string_view name;
  if (args["backend"].get(name) != simdjson::SUCCESS) {
    return Bad{"backend must be the hit's backend: joplin, surreal or vertex"};
  }
  auto backend = backend_named(name);
  if (!backend) return Bad{unknown_backend(name)};
  std::string_view id;
  if (args["id"].get(id) != simdjson::SUCCESS || id.empty()) return Bad{"id must be a non-empty string: a hit's id"};
  std::uint64_t offset = 0, max_chars = kDefaultMaxChars;
  simdjson::dom::element v;
  if (args["offset"].get(v) == simdjson::SUCCESS) {
    auto n = integer_in(v, 0, UINT64_MAX);
    if (!n) return Bad{"offset must be an integer of 0 or more: the first character to return"};
    offset = *n;
  }
  if (args["max_chars"].get(v) == simdjson::SUCCESS) {
    auto n = integer_in(v, 1, kMaxChars);
    if (!n) return Bad{fmt::format("max_chars must be an integer from 1 to {}", kMaxChars)};
    max_chars = *n;
  }
  return CallWork([backend = *backend, id = std::string(id), offset, max_chars](const CallContext& context) {
    auto doc = fetch_document(backend, id, cancellable_wiring(context.cancel, context.memory));
    if (!doc) return error_result(doc.error().message);
    std::uint64_t total = code_points(doc->body);
    if (offset > total) {
      return error_result(fmt::format("offset must be at most {} for this document ({} characters)", total, total));
    }
    std::string_view body = doc->body;
    std::size_t from = byte_of(body, offset);
    std::size_t to = from + byte_of(body.substr(from), max_chars);
    std::string json = R"({"backend":)";
    append_json_str(json, backend.name());
    json.append(R"(,"id":)");
    append_json_str(json, doc->id);
    json.append(R"(,"title":)");
    append_json_str(json, doc->title);
    json.append(R"(,"body":)");
    append_json_str(json, body.substr(from, to - from));
    json.append(R"(,"total_chars":)").append(std::to_string(total));
    if (to < body.size()) json.append(R"(,"next_offset":)").append(std::to_string(offset + max_chars));
    json.push_back('}');
    std::string result = structured_result(json);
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

// The compact form of the pretty text the command line prints.
std::string compact_json(const std::string& pretty) {
  std::string out(pretty.size() + simdjson::SIMDJSON_PADDING, '\0');
  std::size_t len = 0;
  if (simdjson::minify(pretty.data(), pretty.size(), out.data(), len) != simdjson::SUCCESS) return pretty;
  out.resize(len);
  return out;
}

std::string structured_result(const std::string& json) {
  std::string out = R"({"content":[{"type":"text","text":)";
  append_json_str(out, json);
  out.append(R"(}],"structuredContent":)").append(json).append(R"(,"isError":false})");
  return out;
}

std::optional<BackendId> backend_named(std::string_view name) {
  if (name == "joplin") return BackendId::Joplin;
  if (name == "surreal") return BackendId::Surreal;
  if (name == "vertex") return BackendId::Vertex;
  return std::nullopt;
}

std::string tools_list_result() {
  return R"({"tools":[)" + search_tool() + "," + fetch_tool() + "," + ingest_tool() + "]}";
}

std::string error_result(std::string_view text) {
  // A service's own words (a failed statement's text) may run to megabytes;
  // the first 4000 characters say what went wrong.
  std::string out = R"({"content":[{"type":"text","text":)";
  append_json_str(out, shortened(text, 4000));
  out.append(R"(}],"isError":true})");
  return out;
}

std::variant<CallRefused, CallAnswered, CallWork> prepare_call(simdjson::dom::element params, bool has_params) {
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
    if (given.get_object().get(args) != simdjson::SUCCESS) {
      return CallAnswered{error_result("arguments must be an object")};
    }
  } else {
    // No arguments at all: an empty object, so the missing ones are named.
    static const simdjson::padded_string kEmpty = simdjson::padded_string(std::string_view("{}"));
    thread_local simdjson::dom::parser empty_parser;
    if (empty_parser.parse(kEmpty).get_object().get(args) != simdjson::SUCCESS) {
      return CallAnswered{error_result("arguments must be an object")};
    }
  }
  if (name == "ingest") {
    std::optional<std::string> token;
    simdjson::dom::element t;
    if (params["_meta"]["progressToken"].get(t) == simdjson::SUCCESS && (t.is_string() || t.is_int64() || t.is_uint64())) {
      token = compact(t);
      if (token->size() > kMaxId) token.reset();
    }
    auto ingest = ingest_call(args, std::move(token));
    if (auto* bad = std::get_if<std::string>(&ingest)) return CallAnswered{error_result(*bad)};
    return std::get<CallWork>(std::move(ingest));
  }
  auto call = name == "search" ? search_call(args) : fetch_call(args);
  if (auto* bad = std::get_if<Bad>(&call)) return CallAnswered{error_result(bad->text)};
  return std::get<CallWork>(std::move(call));
}

}  // namespace tavro::mcp
