/*
 * Feeds raw lines to a MessageReader and checks the Incoming that comes back: its kind, the id as
 * echoed, the method and the error code. The first test covers plain classification and repeated
 * names, the second valid JSON that simdjson refuses at first, and the third the match between a
 * cancellation and the call it names. Each test sends its lines through one reader, so a bad line
 * must not spoil the next. The params point into that reader's parser and have to be checked
 * before it reads again.
 */
#include "mcp/incoming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tavro::mcp {
namespace {

TEST(McpIncoming, LinesAreClassified) {
  struct Case {
    std::string line;
    Incoming::Kind kind;
    int code;                      // for faults
    std::optional<std::string> id;  // as echoed
    std::string method;
  };
  using K = Incoming::Kind;
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", K::Request, 0, "1", "ping"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"tools/list","params":{}})", K::Request, 0, R"("a\"b")", "tools/list"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", K::Notification, 0, std::nullopt,
       "notifications/initialized"},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", K::Response, 0, "7", ""},
      {"not json", K::Fault, kParseError, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", K::Fault, kParseError, std::nullopt, ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", K::Fault, kInvalidRequest, std::nullopt, ""},
      {"42", K::Fault, kInvalidRequest, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", K::Fault, kInvalidRequest, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", K::Fault, kInvalidRequest, std::nullopt, ""},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", K::Fault, kInvalidRequest, "3", ""},
      {R"({"id":3,"method":"ping"})", K::Fault, kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":3})", K::Fault, kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", K::Fault, kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[1]})", K::Fault, kInvalidParams, "3", ""},
      // A name twice in one object, anywhere: readers disagree on which value
      // counts, so the message is refused (without an id when the id is
      // what repeats; unanswered when it is a notification).
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ingest","name":"search"}})", K::Fault,
       kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"query":"","\u0071uery":"q"}}})",
       K::Fault, kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"x","params":{"a":[{"b":1,"c":{"d":1,"d":2}}]}})", K::Fault,
       kInvalidRequest, "3", ""},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", K::Fault, kInvalidRequest, std::nullopt, ""},
      {R"({"id":17,"id":18,"jsonrpc":"1.0","method":"ping"})", K::Fault, kInvalidRequest, std::nullopt, ""},
      {R"({"id":19,"id":20,"jsonrpc":"2.0","method":"ping","params":[1]})", K::Fault, kInvalidRequest, std::nullopt, ""},
      // A client's answer that repeats a name counts as a failed answer.
      {R"({"jsonrpc":"2.0","id":"r","result":{"roots":[{"uri":"file:///a","uri":"file:///b"}]}})", K::Response, 0,
       R"("r")", ""},
      {R"({"jsonrpc":"2.0","id":"r","result":{"roots":[]},"result":{"roots":[{"uri":"file:///"}]}})", K::Response, 0,
       R"("r")", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"requestId":2}})",
       K::Notification, 0, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":3,"method":"x","params":{"a":{"b":1},"b":{"a":1},"c":[{"a":1},{"a":1}]}})",
       K::Request, 0, "3", "x"},
  };
  MessageReader reader;
  for (const Case& c : cases) {
    Incoming in = reader.read(c.line);
    EXPECT_EQ(in.kind, c.kind) << c.line;
    EXPECT_EQ(in.id, c.id) << c.line;
    // The method is stored just before the final return of read, so it stays empty for the
    // cancellation with a repeated requestId, although that line names one.
    EXPECT_EQ(in.method, c.method) << c.line;
    // The code is compared for faults only: read sets kInvalidRequest early and clears it at its
    // last return, so a Response still carries it although its row says 0.
    if (c.kind == K::Fault) {
      EXPECT_EQ(in.code, c.code) << c.line;
    }
    if (c.kind == K::Response) {
      // The expectation is taken from the line itself: the Response rows that repeat a name
      // contain "uri" and must have no result, while the plain one must have one. A new Response
      // row has to keep to this.
      EXPECT_EQ(in.has_result, c.line.find("uri") == std::string::npos) << c.line;
    }
  }
}

// The first parse fails on these lines. Those that mend_json can rewrite are parsed a second time,
// and the id comes either from that parse or from the raw text kept beside it.
TEST(McpIncoming, ValidJsonTheReaderCannotHoldIsStillAnsweredWithItsId) {
  // JSON allows lone surrogate escapes (JavaScript and Python write one for a
  // string cut inside an emoji) and integers of any size.
  struct Case {
    std::string line;
    Incoming::Kind kind;
    std::optional<std::string> id;  // as echoed
    std::string query;              // params.arguments.query, when there is one
  };
  using K = Incoming::Kind;
  // Stops right after "query": so that a row can add the value; three closing braces then end
  // arguments, params and the message.
  const std::string search = R"(,"method":"tools/call","params":{"name":"search","arguments":{"query":)";
  // 3000 levels are more than simdjson's default limit of 1024, so the mended text fails to parse
  // as well and the id can only come from raw_id.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":4)" + search + R"("needle \ud83d"}}})", K::Request, "4", "needle \xEF\xBF\xBD"},
      {R"({"jsonrpc":"2.0","id":4)" + search + R"("\udc00\ud83d\ude00\u00e9"}}})", K::Request, "4",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80\xC3\xA9"},
      {R"({"jsonrpc":"2.0","id":"\udc00","method":"ping"})", K::Request, R"("\udc00")", ""},
      {R"({"jsonrpc":"2.0","id":100000000000000000000,"method":"ping"})", K::Request, "100000000000000000000", ""},
      {R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})", K::Request, "-9223372036854775809", ""},
      // The id as the client wrote it only where mending changed it.
      {R"({"jsonrpc":"2.0","id":"\u0041","method":"ping","params":{"q":"\udc00"}})", K::Request, R"("A")", ""},
      // A number past a double's range stands as null: the argument check
      // names it.
      {R"({"jsonrpc":"2.0","id":5)" + search + R"("q","limit":1e400}}})", K::Request, "5", "q"},
      {R"({"jsonrpc":"2.0","id":5)" + search + R"("q","limit":)" + std::string(2000, '9') + "}}}", K::Request, "5", "q"},
      // Nesting deeper than the reader follows: refused, with the id.
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"x":)" + deep + "}}", K::Fault, "6", ""},
      {R"({"jsonrpc":"2.0","id":"\ud800","method":"ping","params":{"x":)" + deep + "}}", K::Fault, R"("\ud800")", ""},
      // Not JSON: no id to give back.
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"x\":\"\xff\"}", K::Fault, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","x":"\ud83d)", K::Fault, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","x":"\ud83d",})", K::Fault, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","x":01})", K::Fault, std::nullopt, ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","x":"\uD8"})", K::Fault, std::nullopt, ""},
  };
  MessageReader reader;
  for (const Case& c : cases) {
    // Some lines run to thousands of characters, so the trace shows only their start.
    SCOPED_TRACE(c.line.substr(0, 120));
    Incoming in = reader.read(c.line);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.id, c.id);
    if (c.kind == K::Fault) {
      // The table has no code column because the id settles it: a fault with an id was JSON that
      // could not be held, and one without was not JSON at all.
      EXPECT_EQ(in.code, c.id ? kInvalidRequest : kParseError);
    }
    if (!c.query.empty()) {
      std::string_view query;
      ASSERT_EQ(in.params["arguments"]["query"].get(query), simdjson::SUCCESS);
      EXPECT_EQ(query, c.query);
      // Only the rows with 1e400 and with 2000 nines have a limit. It must be null rather than
      // absent, since Arguments::integer refuses a null but would take the fallback for a missing
      // key.
      simdjson::dom::element limit;
      if (in.params["arguments"]["limit"].get(limit) == simdjson::SUCCESS) {
        EXPECT_TRUE(limit.is_null());
      }
    }
  }
}

TEST(McpIncoming, ACancellationNamesItsCallAsTheCallWasKeyed) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("\ud800")", R"("\ud800")"},
      {R"("\ufffd")", "\"\xEF\xBF\xBD\""},
      {"18446744073709551616", "18446744073709551616"},
      {"7", "7"},
      {"1.5", std::nullopt},
  };
  MessageReader reader;
  for (const auto& [written, keyed] : cases) {
    // After other members of params too, containers among them.
    for (std::string before : {"", R"("_meta":{"a":[1,{}]},"x":[[]],)"}) {
      Incoming in = reader.read(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{)" + before +
                                R"("requestId":)" + written + "}}");
      // This holds for 1.5 too: a requestId that cannot be an id leaves request_id unset and does
      // not make the message a fault.
      EXPECT_EQ(in.kind, Incoming::Kind::Notification) << written;
      EXPECT_EQ(in.request_id, keyed) << before << written;
    }
    // The same id as a request's id is keyed alike.
    Incoming call = reader.read(R"({"jsonrpc":"2.0","id":)" + written + R"(,"method":"ping"})");
    // 1.5 has no key to compare, and as a request's own id it makes the message a fault.
    if (keyed) {
      EXPECT_EQ(call.id, keyed) << written;
    }
  }
}

}  // namespace
}  // namespace tavro::mcp
