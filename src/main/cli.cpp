/*
 * Turns the argument list into one Command and carries it out. parse_command first looks for the
 * flags that win over the whole line, then for --mcp, and then scans left to right, gathering
 * options and plain words. Only after the scan does the first word decide between ingest and
 * search, so flags may stand before or after it. run prints a rejection to the error stream and
 * returns its exit code, or acts on the alternative the variant holds.
 */
#include "main/cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "commands/ingest.h"
#include "commands/search.h"
#include "mcp/server.h"
#include "text/utf8.h"

namespace tavro {
namespace {

RagError missing_query() {
  return RagError::usage(fmt::format("missing query \u2014 try: tavro-rag \"your query\"\n{}", USAGE));
}

// An unsigned decimal with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  // One sign is removed, so "+3" gives 3 while "++3" fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The empty check is needed on its own, because all_of is true for an empty range and a lone "+"
  // would pass.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 18446744073709551616 is one more than 64 bits hold, and
  // from_chars reports it as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps the order of first mention: surreal, joplin, surreal becomes surreal, joplin.
void choose(std::vector<BackendId>& chosen, BackendId id) {
  if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
}

}  // namespace

std::expected<Command, RagError> parse_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(missing_query());
  if (std::find(args.begin(), args.end(), "--describe") != args.end()) return DescribeCommand{};
  // Position does not matter here, so even "q -n --help" gives help rather than an error about the
  // number.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") return HelpCommand{};
  }
  // Like help, the version is answered whatever else the line holds; help
  // wins over it, so a line that asks for help gets the help.
  for (const std::string& a : args) {
    if (a == "-V" || a == "--version") return VersionCommand{};
  }

  if (std::find(args.begin(), args.end(), "--mcp") != args.end()) {
    if (args.size() != 1) {
      return std::unexpected(RagError::usage("--mcp takes no other arguments \u2014 try: tavro-rag --mcp"));
    }
    return McpCommand{};
  }

  bool json = false;
  std::optional<MatchMode> match;
  bool recursive = false;
  IngestOptions options;
  std::string_view ingest_only;  // the first flag only an ingest takes
  std::uint64_t limit = kDefaultLimit;
  std::vector<BackendId> chosen;
  // These views, like ingest_only, point into args and are valid only while it lives; the commands
  // returned below get their own strings.
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--joplin") {
      choose(chosen, BackendId::Joplin);
    } else if (a == "--surreal") {
      choose(chosen, BackendId::Surreal);
    } else if (a == "--vertex") {
      choose(chosen, BackendId::Vertex);
    } else if (a == "--local") {
      choose(chosen, BackendId::Local);
    } else if (a == "--json") {
      json = true;
    } else if (a == "--words") {
      match = MatchMode::Words;
    } else if (a == "--phrase") {
      match = MatchMode::Phrase;
    } else if (a == "-r" || a == "--recursive" || a == "--prune" || a == "--dry-run") {
      // Remembers the first such flag as typed, so that "q --dry-run --prune" is refused naming
      // --dry-run.
      if (ingest_only.empty()) ingest_only = a;
      if (a == "--prune") {
        options.prune = true;
      } else if (a == "--dry-run") {
        options.dry_run = true;
      } else {
        recursive = true;
      }
    } else if (a == "-n" || a == "--limit") {
      if (i + 1 == args.size()) {
        return std::unexpected(RagError::usage(
            fmt::format("{} needs a number \u2014 try: tavro-rag \"query\" -n 5", a)));
      }
      // Takes the next argument whatever it looks like and moves past it, so in "q -n --json" the
      // flag is read as a bad number.
      const std::string& value = args[++i];
      std::optional<std::uint64_t> n = parse_limit(value);
      if (!n) {
        return std::unexpected(RagError::usage(fmt::format(
            "{} needs a number, got {} \u2014 try: tavro-rag \"query\" -n 5", a, quoted_form(lossy_utf8(value)))));
      }
      if (*n == 0) {
        return std::unexpected(
            RagError::usage("-n must be at least 1 \u2014 try: tavro-rag \"query\" -n 5"));
      }
      // A later -n overwrites an earlier one.
      limit = *n;
    } else if (a.size() >= 2 && a[0] == '-') {
      // A lone "-" is too short to get here and becomes a word, while "--" is refused like any
      // unknown flag.
      return std::unexpected(RagError::usage(fmt::format(
          "unknown flag {} \u2014 try: tavro-rag \"query\" [--joplin|--surreal|--vertex] [-n N] [--json]\n{}",
          lossy_utf8(a), USAGE)));
    } else {
      words.push_back(a);
    }
  }
  // Checked after the scan, so a bad flag is reported before a missing query.
  if (words.empty()) return std::unexpected(missing_query());

  // Compares the whole first word, case included: "Ingest a.md" is a search, and so is "ingest
  // a.md" passed as one quoted argument.
  if (words.front() == "ingest") {
    if (words.size() == 1) {
      return std::unexpected(RagError::usage(
          "ingest needs at least one document \u2014 try: tavro-rag ingest notes.md"));
    }
    // One --vertex refuses the whole ingest, even when other backends are named beside it.
    if (std::find(chosen.begin(), chosen.end(), BackendId::Vertex) != chosen.end()) {
      return std::unexpected(RagError::usage(fmt::format(
          "{}, not this CLI \u2014 try: tavro-rag ingest <docs...> --joplin --surreal", kVertexIngestRefused)));
    }
    if (options.prune && !recursive) {
      return std::unexpected(RagError::usage(
          "--prune removes what was deleted from folders, so it needs -r \u2014 try: tavro-rag ingest -r --prune notes/"));
    }
    if (chosen.empty()) chosen.assign(kIngestBackends.begin(), kIngestBackends.end());
    // The first word is "ingest" itself and is left out of the paths. A valid -n is accepted on
    // the line but does not reach the command.
    return IngestCommand{std::vector<std::string>(words.begin() + 1, words.end()), std::move(chosen), json, match,
                         recursive, options};
  }
  if (!ingest_only.empty()) {
    return std::unexpected(RagError::usage(fmt::format(
        "{} goes with ingest, not a search \u2014 try: tavro-rag ingest -r notes/", ingest_only)));
  }

  std::string query;
  // Empty words keep their separator, so an empty argument followed by x gives " x".
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) query += ' ';
    query += words[i];
  }
  // The query travels as text to every backend and into JSON reports: bytes
  // that are not UTF-8 are a mistake worth naming, not something to guess at.
  if (!is_valid_utf8(query)) {
    return std::unexpected(RagError::usage(fmt::format(
        "the query {} is not valid UTF-8 \u2014 try: tavro-rag \"your query\"", quoted_form(lossy_utf8(query)))));
  }
  return SearchCommand{std::move(query), std::move(chosen), limit, json, match};
}

int run(const std::vector<std::string>& args, Streams& streams) {
  auto command = parse_command(args);
  if (!command) {
    streams.err(command.error().display() + "\n");
    return command.error().exit_code();
  }
  if (std::holds_alternative<DescribeCommand>(*command)) {
    streams.out(fmt::format("{}\n", DESCRIPTION));
    return 0;
  }
  if (std::holds_alternative<HelpCommand>(*command)) {
    streams.out(fmt::format("tavro-rag \u2014 {}\n{}\n", DESCRIPTION, USAGE));
    return 0;
  }
  if (std::holds_alternative<VersionCommand>(*command)) {
    streams.out(fmt::format("tavro-rag {}\n", VERSION));
    return 0;
  }
  if (std::holds_alternative<McpCommand>(*command)) {
    // A server whose answers can go nowhere says so at once, as a command
    // does at its first write.
    if (streams.out_absent()) {
      // No write has been tried yet, so there is no errno to report and EBADF is passed in its
      // place.
      streams.err(cannot_write_output(EBADF));
      return 1;
    }
    mcp::serve(VERSION, SessionWiring());
  }
  if (auto* search = std::get_if<SearchCommand>(&*command)) {
    return run_search(search->query, search->backends, search->limit, search->json, streams, {}, search->match);
  }
  auto& ingest = std::get<IngestCommand>(*command);
  return run_ingest(ingest.paths, ingest.backends, ingest.json, streams, {}, ingest.match, ingest.recursive,
                    ingest.options);
}

}  // namespace tavro
