/*
 * Builds the JSON answer to tools/list by writing straight into one JsonWriter that is passed from
 * helper to helper. Some helpers write a finished member, while the open_ ones leave objects open
 * for the caller to fill and close, so closes must come in the reverse order of the opens.
 * tools_list_result opens the array and runs the three tool functions in turn. The bounds and
 * match modes come from constants that the checks of a call's arguments use too, which keeps what
 * is promised and what is accepted the same. The session is consulted just for the default of the
 * search tool's match.
 */
#include "mcp/tool_list.h"

#include <initializer_list>
#include <optional>

#include "commands/search.h"
#include "records/records.h"
#include "text/json_write.h"

namespace tavro::mcp {
namespace {

// {"type":TYPE} as the schema of member `key`.
void typed(JsonWriter& w, std::string_view key, std::string_view type) {
  w.open_member(key, '{');
  w.string_member("type", type);
  w.close('}');
}

// The schema of an object whose members are all strings.
void strings_object(JsonWriter& w, std::initializer_list<std::string_view> members) {
  // Writes into an object the caller has already opened and must close itself. The same list gives
  // the properties and the required names, so a member that may be missing cannot be described
  // this way.
  w.string_member("type", "object");
  w.open_member("properties", '{');
  for (std::string_view m : members) typed(w, m, "string");
  w.close('}');
  w.strings_member("required", members);
}

// {"type":"array","items":{"type":"string"...}} opened up to the items'
// own members, which the caller adds before closing both.
void open_string_array(JsonWriter& w, std::string_view key) {
  // Two objects stay open on return: the array's schema and, inside it, that of its items. What is
  // written next applies to one string; after one close it applies to the array, and a second
  // close ends the member. path_list shows both levels: minLength on the item, minItems on the
  // array.
  w.open_member(key, '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "string");
}

// Adds an enum to the schema now open, taken from the same kAllBackends that search_call accepts
// names from, so a backend added there shows up here without an edit.
void backend_enum(JsonWriter& w) {
  w.open_member("enum", '[');
  for (BackendId id : kAllBackends) {
    w.item();
    w.string(id.name());
  }
  w.close(']');
}

// A list of distinct backend names.
void backends_argument(JsonWriter& w, std::string_view description) {
  open_string_array(w, "backends");
  backend_enum(w);
  // Ends the items' schema. uniqueItems and the description must come after this close, or they
  // would describe a single name instead of the list.
  w.close('}');
  w.bool_member("uniqueItems", true);
  w.string_member("description", description);
  w.close('}');
}

// A true-or-false argument.
void flag_argument(JsonWriter& w, std::string_view key, std::string_view description) {
  w.open_member(key, '{');
  w.string_member("type", "boolean");
  w.string_member("description", description);
  w.close('}');
}

// The member `key`: an array of objects of the two strings `members`.
void pairs_schema(JsonWriter& w, std::string_view key, std::initializer_list<std::string_view> members) {
  w.open_member(key, '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  // strings_object neither opens nor closes the items' object, so the first close below ends the
  // items and the second ends the array's member.
  strings_object(w, members);
  w.close('}');
  w.close('}');
}

// Shared by the search and ingest results, so that a client reads a backend's failure in the same
// shape from both.
void warnings_schema(JsonWriter& w) { pairs_schema(w, "warnings", {"backend", "message"}); }

// Used by search and fetch, which change no stored document. The ingest tool writes its own
// annotations, because it stores and removes.
void read_only(JsonWriter& w) {
  w.open_member("annotations", '{');
  w.bool_member("readOnlyHint", true);
  w.bool_member("openWorldHint", false);
  w.close('}');
}

// A tool's object opened, with its name, title and description.
void open_tool(JsonWriter& w, std::string_view name, std::string_view title, std::string_view description) {
  // The object stays open: the caller adds the schemas and annotations and closes it last.
  w.open('{');
  w.string_member("name", name);
  w.string_member("title", title);
  w.string_member("description", description);
}

// A schema of "type":"object" opened up to its properties, and closed with
// the properties it requires (and, for input, no others).
void open_object_schema(JsonWriter& w, std::string_view key) {
  w.open_member(key, '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
}
// The first close ends "properties" and the last one the schema itself, so the caller must have
// closed each property before calling. Output schemas pass false for `closed`: without
// additionalProperties a result may gain a member and still match what a client was told.
void close_object_schema(JsonWriter& w, std::initializer_list<std::string_view> required, bool closed) {
  w.close('}');
  // An empty list writes no "required" at all, as for ingest's input, where no single argument is
  // compulsory.
  if (required.size() > 0) w.strings_member("required", required);
  if (closed) w.bool_member("additionalProperties", false);
  w.close('}');
}

// An integer argument with its bounds, default and description.
void integer_argument(JsonWriter& w, std::string_view key, std::uint64_t minimum, std::optional<std::uint64_t> maximum,
                      std::uint64_t fallback, std::string_view description) {
  w.open_member(key, '{');
  w.string_member("type", "integer");
  w.number_member("minimum", minimum);
  // Without a maximum the schema states no upper bound; fetch's offset is given this way, since a
  // document's length isn't known before it is read.
  if (maximum) w.number_member("maximum", *maximum);
  w.number_member("default", fallback);
  w.string_member("description", description);
  w.close('}');
}

// A string argument of at least one character.
void text_argument(JsonWriter& w, std::string_view key, std::string_view description) {
  w.open_member(key, '{');
  w.string_member("type", "string");
  // Tells the client of the rule the call enforces as well: an empty string is refused like a
  // missing one.
  w.number_member("minLength", 1);
  w.string_member("description", description);
  w.close('}');
}

// Input schema, output schema and annotations, in that order. The argument names here must be the
// ones search_call lists, because the input schema is closed and search_call refuses a name it
// does not list.
void search_tool(JsonWriter& w, const SessionWiring& session) {
  open_tool(
      w, "search", "Search your notes",
      "Searches the user's own knowledge stores (Joplin notes, SurrealDB records and, when asked, a Vertex AI RAG "
      "corpus or the local index file) at once and returns one ranked list of hits, each with its backend, id, title and a short excerpt "
      "around the match. Use fetch with a hit's backend and id to read the whole document. A backend that fails is "
      "reported in warnings; the others still answer. For a question or a few keywords use match \"words\": every "
      "store returns the documents holding any of the words, best first (SurrealDB and the local index by their full-text relevance, "
      "Joplin's finds ranked by BM25, those holding all the words first), and a document several stores hold is "
      "listed once. Use match \"phrase\" to find an exact text (a name, an error message, a quote) as written.");
  open_object_schema(w, "inputSchema");
  text_argument(w, "query", "What to look for: words matched in titles and bodies.");
  backends_argument(w, "Which stores to search; by default the user's configured set (joplin and surreal).");
  // search_call checks the limit against the same 1, kMaxLimit and kDefaultLimit; a literal here
  // could drift away from what is enforced.
  integer_argument(w, "limit", 1, kMaxLimit, kDefaultLimit, "Most hits kept from each backend.");
  w.open_member("match", '{');
  w.string_member("type", "string");
  w.strings_member("enum", kMatchModes);
  // The server's TAVRO_RAG_MATCH as the default; none when the setting is
  // not a mode (a call without "match" then says so).
  if (auto mode = session.match(std::nullopt)) w.string_member("default", *mode == MatchMode::Words ? "words" : "phrase");
  w.string_member("description",
                  "words: the query's words, punctuation and common words left out; any of them, ranked, each "
                  "document once (SurrealDB and the local index stem them and ignore case and accents; Joplin matches word "
                  "starts). "
                  "phrase: the query as one case-insensitive text.");
  w.close('}');
  close_object_schema(w, {"query"}, true);
  // Describes the structuredContent of a successful search. It has to change together with the
  // JSON that search_call returns, or a client that validates results would reject them.
  open_object_schema(w, "outputSchema");
  typed(w, "query", "string");
  typed(w, "limit", "integer");
  open_string_array(w, "backends");
  // Ends the items, and the next close ends the array: this list needs no description of its own.
  w.close('}');
  w.close('}');
  w.open_member("results", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  typed(w, "backend", "string");
  open_string_array(w, "backends");
  // Ends just the items, so that the description below belongs to the hit's list of stores.
  w.close('}');
  w.string_member("description",
                  "Match words only, where each document is listed once: every store that holds it (under the same "
                  "id); backend is the one whose title and snippet are shown.");
  w.close('}');
  for (std::string_view m : {"id", "title", "snippet"}) typed(w, m, "string");
  // A score is a number or null, which takes an anyOf of two types. As score is also among the
  // required members, a hit without one has to carry null and may not leave the member out.
  w.open_member("score", '{');
  w.open_member("anyOf", '[');
  for (std::string_view t : {"number", "null"}) {
    w.item();
    w.open('{');
    w.string_member("type", t);
    w.close('}');
  }
  w.close(']');
  w.close('}');
  // Closes the hit's properties. "required" then belongs to the hit's own schema, and the two
  // closes after it end the items and the results array.
  w.close('}');
  // The hit's inner "backends" is missing from this list on purpose of the schema: a phrase search
  // does not give it.
  w.strings_member("required", {"backend", "id", "title", "snippet", "score"});
  w.close('}');
  w.close('}');
  warnings_schema(w);
  close_object_schema(w, {"query", "limit", "backends", "results", "warnings"}, false);
  read_only(w);
  w.close('}');
}

// Follows the layout of search_tool but needs no session, since nothing in it depends on the
// server's settings.
void fetch_tool(JsonWriter& w) {
  open_tool(w, "fetch", "Read a stored document",
            "Returns the whole stored text of a search hit (Joplin, SurrealDB or the local index), in slices: offset and "
                  "max_chars count Unicode characters, and next_offset is present when more remains. Vertex AI "
                  "contexts come whole from search only.");
  open_object_schema(w, "inputSchema");
  w.open_member("backend", '{');
  w.string_member("type", "string");
  // One backend is named here, not a list, so the enum goes directly into the string's schema and
  // open_string_array is not used.
  backend_enum(w);
  w.string_member("description", "The hit's backend.");
  w.close('}');
  text_argument(w, "id", "The hit's id.");
  integer_argument(w, "offset", 0, std::nullopt, 0, "First character of the slice.");
  integer_argument(w, "max_chars", 1, kMaxChars, kDefaultMaxChars, "Most characters in the slice.");
  close_object_schema(w, {"backend", "id"}, true);
  open_object_schema(w, "outputSchema");
  for (std::string_view m : {"backend", "id", "title", "body"}) typed(w, m, "string");
  typed(w, "total_chars", "integer");
  // Declared but not required below: a slice that reaches the end of the document has no
  // next_offset, and a client stops reading when it is absent.
  typed(w, "next_offset", "integer");
  close_object_schema(w, {"backend", "id", "title", "body", "total_chars"}, false);
  read_only(w);
  w.close('}');
}

// A list of 1 to kMaxPaths paths.
void path_list(JsonWriter& w, std::string_view key, std::string_view description) {
  open_string_array(w, key);
  // Still inside the items' schema, so this bars an empty path. The close after it moves to the
  // array, where minItems and maxItems count the paths: 1 to 1000.
  w.number_member("minLength", 1);
  w.close('}');
  w.number_member("minItems", 1);
  w.number_member("maxItems", kMaxPaths);
  w.string_member("description", description);
  w.close('}');
}

// The one tool here that writes to the stores. Its description names the setting for the allowed
// folders through kIngestRootsSetting, so the text follows if that constant changes.
void ingest_tool(JsonWriter& w) {
  open_tool(w, "ingest", "Store files in your notes",
            "Stores files as Joplin notes and SurrealDB records (or in the local index file, when asked) under ids "
                  "derived from their paths, and "
                  "reports per file and backend whether the stored copy was created, updated or left unchanged. "
                  "Reads only files inside the folders the user allowed (" +
                      std::string(kIngestRootsSetting) + "); every named file is read before anything is sent. "
                  "Folders are walked for their text files (names starting with \".\" left out); with prune, "
                  "what this tool stored from under them whose files are gone is removed.");
  open_object_schema(w, "inputSchema");
  path_list(w, "paths", "Files to store, absolute or from the server's working folder.");
  path_list(w, "folders", "Folders whose text files to store, with their subfolders. Give paths, folders or both.");
  flag_argument(w, "prune", "Also remove what this tool stored from under the folders whose files are gone.");
  flag_argument(w, "dry_run", "Report what would be done, and write and remove nothing.");
  backends_argument(w, "Where to store them: joplin, surreal or local; joplin and surreal by default.");
  // Nothing is required, because paths alone, folders alone or both will do. The schema can't be
  // relied on to catch a call with neither; the rule stands in the description of folders.
  close_object_schema(w, {}, true);
  open_object_schema(w, "outputSchema");
  w.open_member("documents", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  typed(w, "path", "string");
  typed(w, "doc_id", "string");
  // Nested one level deeper than the other results: each document holds an array with one object
  // per backend.
  w.open_member("outcomes", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  strings_object(w, {"backend", "outcome"});
  // From here the closes end, in order, the outcome's items, the outcomes array and the document's
  // properties, so that "required" lands on the document.
  w.close('}');
  w.close('}');
  w.close('}');
  w.strings_member("required", {"path", "doc_id", "outcomes"});
  w.close('}');
  w.close('}');
  pairs_schema(w, "skipped", {"path", "reason"});
  warnings_schema(w);
  // "skipped" is described but not required, so a reader must accept a result without it.
  close_object_schema(w, {"documents", "warnings"}, false);
  // Destructive because an update replaces a stored copy and prune removes some. Idempotent
  // because ids derive from paths, so a repeat with the same files meets its own copies instead of
  // adding more.
  w.open_member("annotations", '{');
  w.bool_member("readOnlyHint", false);
  w.bool_member("destructiveHint", true);
  w.bool_member("idempotentHint", true);
  w.bool_member("openWorldHint", false);
  w.close('}');
  w.close('}');
}

}  // namespace

// The tools go out in the order of kToolNames, which the calls below repeat by hand: a new tool
// needs both. Each item() must come before the object it introduces, and take() after the last
// close.
std::string tools_list_result(const SessionWiring& session) {
  JsonWriter w;
  w.open('{');
  w.open_member("tools", '[');
  w.item();
  search_tool(w, session);
  w.item();
  fetch_tool(w);
  w.item();
  ingest_tool(w);
  w.close(']');
  w.close('}');
  return w.take();
}

}  // namespace tavro::mcp
