#include "mcp/tool_list.h"

#include <initializer_list>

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
  w.string_member("type", "object");
  w.open_member("properties", '{');
  for (std::string_view m : members) typed(w, m, "string");
  w.close('}');
  w.strings_member("required", members);
}

// {"type":"array","items":{"type":"string"...}} opened up to the items'
// own members, which the caller adds before closing both.
void open_string_array(JsonWriter& w, std::string_view key) {
  w.open_member(key, '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "string");
}

void backend_enum(JsonWriter& w) {
  w.open_member("enum", '[');
  for (BackendId id : kAllBackends) {
    w.item();
    w.string(id.name());
  }
  w.close(']');
}

void warnings_schema(JsonWriter& w) {
  w.open_member("warnings", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  strings_object(w, {"backend", "message"});
  w.close('}');
  w.close('}');
}

void read_only(JsonWriter& w) {
  w.open_member("annotations", '{');
  w.bool_member("readOnlyHint", true);
  w.bool_member("openWorldHint", false);
  w.close('}');
}

void search_tool(JsonWriter& w, const SessionWiring& session) {
  w.open('{');
  w.string_member("name", "search");
  w.string_member("title", "Search your notes");
  w.string_member(
      "description",
      "Searches the user's own knowledge stores (Joplin notes, SurrealDB records and, when asked, a Vertex AI RAG "
      "corpus) at once and returns one ranked list of hits, each with its backend, id, title and a short excerpt "
      "around the match. Use fetch with a hit's backend and id to read the whole document. A backend that fails is "
      "reported in warnings; the others still answer. For a question or a few keywords use match \"words\": every "
      "store returns the documents holding any of the words, best first (SurrealDB by its full-text relevance, "
      "Joplin's finds ranked by BM25, those holding all the words first), and a document several stores hold is "
      "listed once. Use match \"phrase\" to find an exact text (a name, an error message, a quote) as written.");
  w.open_member("inputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  w.open_member("query", '{');
  w.string_member("type", "string");
  w.number_member("minLength", 1);
  w.string_member("description", "What to look for: words matched in titles and bodies.");
  w.close('}');
  open_string_array(w, "backends");
  backend_enum(w);
  w.close('}');
  w.bool_member("uniqueItems", true);
  w.string_member("description", "Which stores to search; by default the user's configured set (joplin and surreal).");
  w.close('}');
  w.open_member("limit", '{');
  w.string_member("type", "integer");
  w.number_member("minimum", 1);
  w.number_member("maximum", kMaxLimit);
  w.number_member("default", kDefaultLimit);
  w.string_member("description", "Most hits kept from each backend.");
  w.close('}');
  w.open_member("match", '{');
  w.string_member("type", "string");
  w.strings_member("enum", kMatchModes);
  // The server's TAVRO_RAG_MATCH as the default; none when the setting is
  // not a mode (a call without "match" then says so).
  if (auto mode = session.match(std::nullopt)) w.string_member("default", *mode == MatchMode::Words ? "words" : "phrase");
  w.string_member("description",
                  "words: the query's words, punctuation and common words left out; any of them, ranked, each "
                  "document once (SurrealDB stems them and ignores case and accents; Joplin matches word starts). "
                  "phrase: the query as one case-insensitive text.");
  w.close('}');
  w.close('}');
  w.strings_member("required", {"query"});
  w.bool_member("additionalProperties", false);
  w.close('}');
  w.open_member("outputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  typed(w, "query", "string");
  typed(w, "limit", "integer");
  open_string_array(w, "backends");
  w.close('}');
  w.close('}');
  w.open_member("results", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  typed(w, "backend", "string");
  open_string_array(w, "backends");
  w.close('}');
  w.string_member("description",
                  "Match words only, where each document is listed once: every store that holds it (under the same "
                  "id); backend is the one whose title and snippet are shown.");
  w.close('}');
  for (std::string_view m : {"id", "title", "snippet"}) typed(w, m, "string");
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
  w.close('}');
  w.strings_member("required", {"backend", "id", "title", "snippet", "score"});
  w.close('}');
  w.close('}');
  warnings_schema(w);
  w.close('}');
  w.strings_member("required", {"query", "limit", "backends", "results", "warnings"});
  w.close('}');
  read_only(w);
  w.close('}');
}

void fetch_tool(JsonWriter& w) {
  w.open('{');
  w.string_member("name", "fetch");
  w.string_member("title", "Read a stored document");
  w.string_member("description",
                  "Returns the whole stored text of a search hit (Joplin or SurrealDB), in slices: offset and "
                  "max_chars count Unicode characters, and next_offset is present when more remains. Vertex AI "
                  "contexts come whole from search only.");
  w.open_member("inputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  w.open_member("backend", '{');
  w.string_member("type", "string");
  backend_enum(w);
  w.string_member("description", "The hit's backend.");
  w.close('}');
  w.open_member("id", '{');
  w.string_member("type", "string");
  w.number_member("minLength", 1);
  w.string_member("description", "The hit's id.");
  w.close('}');
  w.open_member("offset", '{');
  w.string_member("type", "integer");
  w.number_member("minimum", 0);
  w.number_member("default", 0);
  w.string_member("description", "First character of the slice.");
  w.close('}');
  w.open_member("max_chars", '{');
  w.string_member("type", "integer");
  w.number_member("minimum", 1);
  w.number_member("maximum", kMaxChars);
  w.number_member("default", kDefaultMaxChars);
  w.string_member("description", "Most characters in the slice.");
  w.close('}');
  w.close('}');
  w.strings_member("required", {"backend", "id"});
  w.bool_member("additionalProperties", false);
  w.close('}');
  w.open_member("outputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  for (std::string_view m : {"backend", "id", "title", "body"}) typed(w, m, "string");
  typed(w, "total_chars", "integer");
  typed(w, "next_offset", "integer");
  w.close('}');
  w.strings_member("required", {"backend", "id", "title", "body", "total_chars"});
  w.close('}');
  read_only(w);
  w.close('}');
}

void ingest_tool(JsonWriter& w) {
  w.open('{');
  w.string_member("name", "ingest");
  w.string_member("title", "Store files in your notes");
  w.string_member("description",
                  "Stores files as Joplin notes and SurrealDB records under ids derived from their paths, and "
                  "reports per file and backend whether the stored copy was created, updated or left unchanged. "
                  "Reads only files inside the folders the user allowed (" +
                      std::string(kIngestRootsSetting) + "); every file is read before anything is sent.");
  w.open_member("inputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  open_string_array(w, "paths");
  w.number_member("minLength", 1);
  w.close('}');
  w.number_member("minItems", 1);
  w.number_member("maxItems", kMaxPaths);
  w.string_member("description", "Files to store, absolute or from the server's working folder.");
  w.close('}');
  open_string_array(w, "backends");
  backend_enum(w);
  w.close('}');
  w.bool_member("uniqueItems", true);
  w.string_member("description", "Where to store them; joplin and surreal by default.");
  w.close('}');
  w.close('}');
  w.strings_member("required", {"paths"});
  w.bool_member("additionalProperties", false);
  w.close('}');
  w.open_member("outputSchema", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  w.open_member("documents", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  w.string_member("type", "object");
  w.open_member("properties", '{');
  typed(w, "path", "string");
  typed(w, "doc_id", "string");
  w.open_member("outcomes", '{');
  w.string_member("type", "array");
  w.open_member("items", '{');
  strings_object(w, {"backend", "outcome"});
  w.close('}');
  w.close('}');
  w.close('}');
  w.strings_member("required", {"path", "doc_id", "outcomes"});
  w.close('}');
  w.close('}');
  warnings_schema(w);
  w.close('}');
  w.strings_member("required", {"documents", "warnings"});
  w.close('}');
  w.open_member("annotations", '{');
  w.bool_member("readOnlyHint", false);
  w.bool_member("destructiveHint", true);
  w.bool_member("idempotentHint", true);
  w.bool_member("openWorldHint", false);
  w.close('}');
  w.close('}');
}

}  // namespace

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
