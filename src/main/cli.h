// The argument grammar, the describe and help texts, and `run`, which carries
// one command line to its exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/ingest.h"
#include "commands/search.h"
#include "commands/streams.h"
#include "records/records.h"

namespace tavro {

inline constexpr std::string_view DESCRIPTION =
    "knowledge search + ingest over pluggable backends \u2014 local-first (Joplin, SurrealDB "
    ":9473); Vertex opt-in; $TAVRO_RAG_BACKENDS picks the default set";

inline constexpr std::string_view USAGE =
    "usage:\n"
    "  tavro-rag \"query\" [--joplin] [--surreal] [--vertex] [-n N] [--json]\n"
    "  tavro-rag ingest <docs...> [--joplin] [--surreal] [--json]\n"
    "  tavro-rag --describe\n"
    "\n"
    "default backends: $TAVRO_RAG_BACKENDS (comma-sep, e.g. joplin,surreal) else the\n"
    "locally-wired set (joplin,surreal). Vertex stays selectable via --vertex.";

// The release, from project() in CMakeLists.txt; `--version` prints it.
#ifndef TAVRO_VERSION
#error "TAVRO_VERSION must be defined by the build"
#endif
inline constexpr std::string_view VERSION = TAVRO_VERSION;

struct SearchCommand {
  std::string query;
  std::vector<BackendId> backends;  // possibly empty: the default set applies
  std::uint64_t limit = kDefaultLimit;
  bool json = false;
  std::optional<MatchMode> match;  // --words or --phrase; else the setting decides
};

struct IngestCommand {
  std::vector<std::string> paths;  // raw bytes, as typed
  std::vector<BackendId> backends;  // never empty, never Vertex
  bool json = false;
  std::optional<MatchMode> match;
  bool recursive = false;  // folders among the paths are walked
  IngestOptions options;   // prune (only with recursive), dry run
};

struct DescribeCommand {};
struct HelpCommand {};
struct VersionCommand {};
struct McpCommand {};

using Command = std::variant<SearchCommand, IngestCommand, DescribeCommand, HelpCommand, VersionCommand, McpCommand>;

// Parses the arguments after the program name. Rejections are Usage errors
// whose message is the whole text to print.
std::expected<Command, RagError> parse_command(const std::vector<std::string>& args);

// Runs one command line and returns the process exit code.
int run(const std::vector<std::string>& args, Streams& streams);

}  // namespace tavro
