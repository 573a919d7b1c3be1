/*
 * Turns the params of a tools/call into work in two steps. prepare_call picks the tool and has its
 * arguments checked, which yields a protocol refusal, an argument error or a CallWork; the work
 * runs later, when it is given a CallContext, and that is when the stores are asked. The work owns
 * copies of its arguments, since the parsed JSON lives no longer than its parser. Its answer is
 * built by structured_result or error_result, and fits decides whether a large one must be cut or
 * replaced by an error.
 */
#include "mcp/tools.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "commands/fetch.h"
#include "commands/render.h"
#include "commands/search.h"
#include "commands/wiring.h"
#include "mcp/incoming.h"
#include "mcp/ingest_tool.h"
#include "mcp/tool_list.h"
#include "records/records.h"
#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro::mcp {
namespace {

// Stops at the first argument that fails, so a call with several mistakes hears of one at a time.
// Unknown names are checked first, then the values in the order below.
Checked<CallWork> search_call(simdjson::dom::object given) {
  auto args = Arguments::of(given, "search", {"query", "backends", "limit", "match"});
  if (!args) return std::unexpected(args.error());
  auto query = args->text("query", "the words to look for");
  if (!query) return std::unexpected(query.error());
  auto chosen = args->backends("backends", kAllBackends);
  if (!chosen) return std::unexpected(chosen.error());
  auto limit = args->integer("limit", 1, kMaxLimit, kDefaultLimit);
  if (!limit) return std::unexpected(limit.error());
  auto match_name =
      args->choice("match", kMatchModes, R"("words" (any of the words, ranked) or "phrase" (the exact text))");
  if (!match_name) return std::unexpected(match_name.error());
  // Stays empty when the call names no mode. The empty value is kept until the work runs, where
  // the server's setting takes its place.
  std::optional<MatchMode> match;
  if (*match_name) match = **match_name == "words" ? MatchMode::Words : MatchMode::Phrase;
  // The query is copied into a string of the work's own, because the work can run after the parsed
  // message is gone.
  return CallWork([query = std::string(*query), chosen = *chosen, limit = *limit, match](const CallContext& context) {
    // Made anew for each call, as it carries that call's cancel flag.
    Wiring wiring = context.session.for_call(context.cancel);
    // Without a choice the server's setting decides, read as each call reads
    // the rest of the configuration.
    auto mode = context.session.match(match);
    if (!mode) return error_result(mode.error());
    wiring.match = *mode;
    auto report = search_report(query, chosen, limit, wiring);
    if (!report) return error_result(report.error());
    std::string result = structured_result(search_json(*report, JsonLayout::Compact));
    // The whole result is tried first and built a second time only when it is too large, so
    // ordinary searches lose nothing from their texts.
    if (!fits(result)) {
      // A backend's failure stays a warning beside the others' hits even
      // when the service said megabytes about it, and a hit stays a hit
      // under a title of megabytes: those texts are cut.
      for (Warning& w : report->warnings) w.message = shortened(w.message, kShownChars);
      for (Hit& hit : report->results) hit.title = shortened(hit.title, kShownChars);
      result = structured_result(search_json(*report, JsonLayout::Compact));
    }
    // Many long hits can be too much even with titles and warnings cut. Hits are not dropped
    // silently; the caller is told which arguments to change.
    if (!fits(result)) {
      return error_result("the search result is too large for one message: lower limit, or search fewer backends");
    }
    return result;
  });
}

// Works like search_call: check in order, then capture copies. A document is fetched whole on each
// call and sliced afterwards, so reading on with next_offset fetches it again.
Checked<CallWork> fetch_call(simdjson::dom::object given) {
  auto args = Arguments::of(given, "fetch", {"backend", "id", "offset", "max_chars"});
  if (!args) return std::unexpected(args.error());
  auto backend = args->backend("backend", "the hit's backend");
  if (!backend) return std::unexpected(backend.error());
  auto id = args->text("id", "a hit's id");
  if (!id) return std::unexpected(id.error());
  // With UINT64_MAX as the upper end there is no range worth quoting, so the last argument
  // replaces the "from 1 to 1000" style of wording in the error.
  auto offset = args->integer("offset", 0, UINT64_MAX, 0, "of 0 or more: the first character to return");
  if (!offset) return std::unexpected(offset.error());
  auto max_chars = args->integer("max_chars", 1, kMaxChars, kDefaultMaxChars);
  if (!max_chars) return std::unexpected(max_chars.error());
  return CallWork([backend = *backend, id = std::string(*id), offset = *offset,
                   max_chars = *max_chars](const CallContext& context) {
    auto doc = fetch_document(backend, id, context.session.for_call(context.cancel));
    if (!doc) return error_result(doc.error().message);
    // The document is moved into the slice and must not be used after this line.
    auto slice = slice_document(backend, std::move(*doc), offset, max_chars);
    if (!slice) return error_result(slice.error());
    std::string result = structured_result(fetch_json(*slice, JsonLayout::Compact));
    if (!fits(result)) {
      // A title of megabytes is cut, so that lowering max_chars can help.
      slice->title = shortened(slice->title, kShownChars);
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
  // Counts bytes, not characters. A message of exactly kMaxMessage, 8388608 bytes, still passes.
  return result.size() + kMaxId + kEnvelope <= kMaxMessage;
}

namespace {

// {"content":[{"type":"text","text":TEXT}], then what the caller adds.
JsonWriter text_content(std::string_view text) {
  // Twice the text, because structured_result writes it twice, escaped here and raw afterwards:
  // 1000 bytes give 2096. Escaping can take more than that.
  JsonWriter w(JsonLayout::Compact, 2 * text.size() + 96);
  w.open('{');
  w.open_member("content", '[');
  w.item();
  w.open('{');
  w.string_member("type", "text");
  w.string_member("text", text);
  w.close('}');
  w.close(']');
  // The outer object is still open; both callers add isError and close it.
  return w;
}

}  // namespace

// The raw copy goes in unescaped, so `json` must be one complete JSON value or the whole message
// is broken.
std::string structured_result(const std::string& json) {
  JsonWriter w = text_content(json);
  w.raw_member("structuredContent", json);
  w.bool_member("isError", false);
  w.close('}');
  return w.take();
}

// For failures of a tool's work, which reach the client as an ordinary result marked isError,
// unlike a CallRefused.
std::string error_result(std::string_view text) {
  // A service's own words (a failed statement's text) may run to megabytes;
  // the first kShownChars characters say what went wrong.
  JsonWriter w = text_content(shortened(text, kShownChars));
  w.bool_member("isError", true);
  w.close('}');
  return w.take();
}

std::variant<CallRefused, ArgumentError, CallWork> prepare_call(simdjson::dom::element params, bool has_params) {
  std::string_view name;
  // has_params must be tested first: without params the element refers to no parsed document and
  // may not be read. A name that is not a string fails here too.
  if (!has_params || params["name"].get(name) != simdjson::SUCCESS) {
    return CallRefused{kInvalidParams, "Invalid params: tools/call names its tool in \"name\""};
  }
  // The name is judged before the arguments, so an unknown tool is refused as a protocol error
  // whatever came with it.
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
    // `args` points into this parser's memory, so the parser has to outlive the block. One per
    // thread, because calls prepared at the same time may not share a parser.
    thread_local simdjson::dom::parser empty_parser;
    if (empty_parser.parse(kEmpty).get_object().get(args) != simdjson::SUCCESS) {
      return ArgumentError{"arguments must be an object"};
    }
  }
  Checked<CallWork> call;
  if (name == "ingest") {
    std::optional<std::string> token;
    simdjson::dom::element t;
    // A token of another type, such as 2.5 or an object, is ignored and the call goes on without
    // one.
    if (params["_meta"]["progressToken"].get(t) == simdjson::SUCCESS && (t.is_string() || t.is_int64() || t.is_uint64())) {
      // Kept as JSON text, quotes included, so the token 7 and the token "7" stay different when
      // sent back.
      token = simdjson::minify(t);
      if (token->size() > kMaxId) token.reset();
    }
    call = ingest_call(args, std::move(token));
  } else {
    call = name == "search" ? search_call(args) : fetch_call(args);
  }
  // The type picks the alternative of the variant: the error becomes an ArgumentError, the value a
  // CallWork.
  if (!call) return std::move(call.error());
  return std::move(*call);
}

}  // namespace tavro::mcp
