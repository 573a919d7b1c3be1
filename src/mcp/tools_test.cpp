/*
 * Checks how prepare_call judges tools/call params, without running the work it returns, so no
 * store or file is needed. prepared() parses the params and flattens the three possible outcomes
 * into one line of text, and call() wraps a tool name and its arguments into params. The first
 * test compares that line with a table of exact messages; the second looks at how names taken from
 * the call are quoted and cut.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp/incoming.h"

namespace tavro::mcp {
namespace {

// What prepare_call made of a tools/call: "refused CODE: MESSAGE",
// "error: TEXT" (an argument the tool cannot use) or "work".
std::string prepared(const std::string& params_json) {
  // Has to live until prepare_call returns, because `params` points into the parser's memory.
  simdjson::dom::parser parser;
  simdjson::dom::element params;
  // An empty string stands for a message without params. The element then stays unset, and
  // prepare_call must answer without reading it.
  bool has_params = !params_json.empty();
  // An EXPECT, since ASSERT cannot be used in a function that returns a value. A row with broken
  // JSON therefore shows up as a failure of the test's own input.
  if (has_params) EXPECT_EQ(parser.parse(simdjson::padded_string(params_json)).get(params), simdjson::SUCCESS);
  auto call = prepare_call(params, has_params);
  if (auto* refused = std::get_if<CallRefused>(&call)) {
    return "refused " + std::to_string(refused->code) + ": " + refused->message;
  }
  if (auto* wrong = std::get_if<ArgumentError>(&call)) return "error: " + wrong->text;
  // The variant holds neither error, so it holds the work, which is dropped unrun.
  return "work";
}

// Both parts are pasted in without escaping. That lets a row pass an array or a wrong type as the
// arguments, but a tool name with a quote in it would break the JSON. call("fetch", "[]") gives
// {"name":"fetch","arguments":[]}.
std::string call(const std::string& tool, const std::string& args) {
  return R"({"name":")" + tool + R"(","arguments":)" + args + "}";
}

// The messages are compared whole, so a change of wording, of the order of names in a list or of a
// bound such as kMaxLimit or kMaxChars needs a change here as well.
TEST(McpTools, EveryArgumentAToolCannotUseIsNamedWithItsFix) {
  struct Case {
    // `params` is the whole params object as JSON, not just the arguments; `expected` is the line
    // that prepared() gives for it.
    std::string params, expected;
  };
  const Case cases[] = {
      // The call itself: protocol errors.
      {"", "refused -32602: Invalid params: tools/call names its tool in \"name\""},
      {R"({"arguments":{"query":"q"}})", "refused -32602: Invalid params: tools/call names its tool in \"name\""},
      {R"({"name":7})", "refused -32602: Invalid params: tools/call names its tool in \"name\""},
      {R"({"name":"nope","arguments":{}})", "refused -32602: Invalid params: unknown tool \"nope\": use search, fetch or ingest"},
      {R"({"name":"search","arguments":[]})", "error: arguments must be an object"},
      {R"({"name":"search"})", "error: query must be a non-empty string: the words to look for"},
      // search
      {call("search", R"({"query":"q"})"), "work"},
      {call("search", R"({"query":"q","backends":["vertex","joplin"],"limit":1000,"match":"words"})"), "work"},
      {call("search", R"({"query":""})"), "error: query must be a non-empty string: the words to look for"},
      {call("search", R"({"query":7})"), "error: query must be a non-empty string: the words to look for"},
      {call("search", R"({"query":"q","nope":1})"),
       "error: unknown argument \"nope\": search takes query, backends, limit and match"},
      {call("search", R"({"query":"q","limit":0})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":1001})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":2.5})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":3.0})"), "work"},  // integers as JSON Schema counts them
      {call("search", R"({"query":"q","limit":1e3})"), "work"},
      {call("search", R"({"query":"q","limit":-0.0})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":1.0e4})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":"3"})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":-1})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","limit":18446744073709551615})"), "error: limit must be an integer from 1 to 1000"},
      {call("search", R"({"query":"q","match":"any"})"),
       R"(error: match must be "words" (any of the words, ranked) or "phrase" (the exact text))"},
      {call("search", R"({"query":"q","match":true})"),
       R"(error: match must be "words" (any of the words, ranked) or "phrase" (the exact text))"},
      {call("search", R"({"query":"q","backends":"surreal"})"),
       "error: backends must be an array of backend names: joplin, surreal, vertex or local"},
      {call("search", R"({"query":"q","backends":[1]})"),
       "error: backends must be an array of backend names: joplin, surreal, vertex or local"},
      {call("search", R"({"query":"q","backends":["mongo"]})"),
       "error: unknown backend \"mongo\": use joplin, surreal, vertex or local"},
      {call("search", R"({"query":"q","backends":["Surreal"]})"),
       "error: unknown backend \"Surreal\": use joplin, surreal, vertex or local"},
      {call("search", R"({"query":"q","backends":["surreal","surreal"]})"),
       "error: backend \"surreal\" is listed twice in backends: list each backend once"},
      {call("search", R"({"query":"q","backends":[]})"),
       "error: backends must name at least one backend: joplin, surreal, vertex or local (or be left out)"},
      // fetch
      {call("fetch", R"({"backend":"surreal","id":"x","offset":18446744073709551615,"max_chars":200000})"), "work"},
      {call("fetch", R"({"id":"x"})"), "error: backend must be the hit's backend: joplin, surreal, vertex or local"},
      {call("fetch", R"({"backend":"mongo","id":"x"})"), "error: unknown backend \"mongo\": use joplin, surreal, vertex or local"},
      {call("fetch", R"({"backend":"surreal"})"), "error: id must be a non-empty string: a hit's id"},
      {call("fetch", R"({"backend":"surreal","id":""})"), "error: id must be a non-empty string: a hit's id"},
      {call("fetch", R"({"backend":"surreal","id":"x","offset":-1})"),
       "error: offset must be an integer of 0 or more: the first character to return"},
      {call("fetch", R"({"backend":"surreal","id":"x","offset":1.5})"),
       "error: offset must be an integer of 0 or more: the first character to return"},
      {call("fetch", R"({"backend":"surreal","id":"x","offset":0.0,"max_chars":2E1})"), "work"},
      {call("fetch", R"({"backend":"surreal","id":"x","offset":1e300})"),
       "error: offset must be an integer of 0 or more: the first character to return"},
      {call("fetch", R"({"backend":"surreal","id":"x","max_chars":0})"),
       "error: max_chars must be an integer from 1 to 200000"},
      {call("fetch", R"({"backend":"surreal","id":"x","max_chars":200001})"),
       "error: max_chars must be an integer from 1 to 200000"},
      {call("fetch", R"({"backend":"surreal","id":"x","query":"q"})"),
       "error: unknown argument \"query\": fetch takes backend, id, offset and max_chars"},
      // ingest
      {call("ingest", R"({"paths":["a.md"],"backends":["surreal","joplin"]})"), "work"},
      {call("ingest", R"({"paths":[]})"), "error: paths must be an array of 1 to 1000 file paths"},
      {call("ingest", R"({"paths":"a.md"})"), "error: paths must be an array of 1 to 1000 file paths"},
      {call("ingest", R"({"paths":[""]})"), "error: paths must be an array of 1 to 1000 file paths"},
      {call("ingest", R"({"paths":["a\u0000b"]})"), "error: paths must be an array of 1 to 1000 file paths"},
      {call("ingest", R"({"paths":[1]})"), "error: paths must be an array of 1 to 1000 file paths"},
      {call("ingest", R"({"paths":["a.md"],"backends":["vertex"]})"),
       "error: vertex ingest goes through the GCS import pipeline (loomfeed), not this server: use joplin, surreal or local"},
      {call("ingest", R"({"paths":["a.md"],"backends":["mongo"]})"), "error: unknown backend \"mongo\": use joplin, surreal or local"},
      {call("ingest", R"({"paths":["a.md"],"backends":["joplin","joplin"]})"),
       "error: backend \"joplin\" is listed twice in backends: list each backend once"},
      {call("ingest", R"({"paths":["a.md"],"backends":[]})"),
       "error: backends must name at least one backend: joplin, surreal or local (or be left out)"},
      {call("ingest", R"({"paths":["a.md"],"limit":3})"), "error: unknown argument \"limit\": ingest takes paths, folders, prune, dry_run and backends"},
  };
  // A failed row does not stop the loop, and its params are printed, since the expected text alone
  // may not tell rows apart.
  for (const Case& c : cases) EXPECT_EQ(prepared(c.params), c.expected) << c.params;

  // Up to 1000 paths.
  std::string paths;
  // Makes 1001 quoted names, "p0" to "p1000", with a comma before each but the first.
  for (int i = 0; i < 1001; ++i) paths += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\"";
  // Cutting up to and including the first comma removes "p0" and leaves "p1" to "p1000": exactly
  // 1000 paths, the most that is allowed.
  EXPECT_EQ(prepared(call("ingest", "{\"paths\":[" + paths.substr(paths.find(',') + 1) + "]}")), "work");
  // The full list is one path over the bound and gets the same message as an empty one.
  EXPECT_EQ(prepared(call("ingest", "{\"paths\":[" + paths + "]}")), "error: paths must be an array of 1 to 1000 file paths");
}

// A name from the call may be of any length and hold any character, and the error must stay short
// and readable all the same.
TEST(McpTools, NamesEchoedIntoAnErrorAreQuotedAndCut) {
  const std::string long_name(300, 'x');
  // The long name comes in by two routes, as a backend's name and as the name of an argument,
  // because each has its own error message.
  for (const std::string& args : {R"({"query":"q","backends":[")" + long_name + R"("]})",
                                  R"({"query":"q",")" + long_name + R"(":1})"}) {
    std::string got = prepared(call("search", args));
    // Of the 300 letters 200 remain, followed by an ellipsis inside the closing quote, so the
    // reader sees that the name was cut.
    EXPECT_NE(got.find("\"" + std::string(200, 'x') + "\u2026\""), std::string::npos) << got;
    // The check above would pass if the message also held the full name elsewhere; this one rules
    // out any longer run.
    EXPECT_EQ(got.find(std::string(201, 'x')), std::string::npos);
  }
  // The JSON escapes decode to the letter a, a quote and a line break. In the message they appear
  // escaped again, so the quoted name has a clear end and the error stays on one line.
  EXPECT_EQ(prepared(call("search", R"({"query":"q","backends":["a\"\n"]})")),
            R"(error: unknown backend "a\"\n": use joplin, surreal, vertex or local)");
}

}  // namespace
}  // namespace tavro::mcp
