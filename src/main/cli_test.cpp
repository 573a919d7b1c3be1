/*
 * Pins down the command line grammar and the texts a user sees. Most tests pass an argument list
 * straight to parse_command, usually cut from one line by split, and examine the Command or the
 * error that comes back. The last one goes through run with captured streams, to check which
 * stream a text lands on and what exit code goes with it.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

namespace tavro {
namespace {

// The texts as a user reads them, written out here so that a change to
// them is a change a test sees.
const std::string kDescription =
    "knowledge search + ingest over pluggable backends \u2014 local-first (Joplin, SurrealDB :9473); Vertex opt-in; "
    "$TAVRO_RAG_BACKENDS picks the default set";
// Has to be defined before kMissing, which is built from it: strings in one file are initialised
// in the order they appear.
const std::string kUsage =
    "usage:\n"
    "  tavro-rag \"query\" [--joplin] [--surreal] [--vertex] [-n N] [--json]\n"
    "  tavro-rag ingest <docs...> [--joplin] [--surreal] [--json]\n"
    "  tavro-rag --describe\n"
    "\n"
    "default backends: $TAVRO_RAG_BACKENDS (comma-sep, e.g. joplin,surreal) else the\n"
    "locally-wired set (joplin,surreal). Vertex stays selectable via --vertex.";
const std::string kMissing = "missing query \u2014 try: tavro-rag \"your query\"\n" + kUsage;
// The message expected for an unknown flag, with the flag shown as typed and the usage text after
// it.
std::string unknown(std::string_view flag) {
  return fmt::format(
      "unknown flag {} \u2014 try: tavro-rag \"query\" [--joplin|--surreal|--vertex] [-n N] [--json]\n{}",
      flag, kUsage);
}
const std::string kAtLeastOne = "-n must be at least 1 \u2014 try: tavro-rag \"query\" -n 5";

// Cuts at single spaces and knows no quoting. Two spaces in a row give an empty argument, while
// one trailing space adds nothing. Rows that need a tab, an empty argument or a stray byte mostly
// list their arguments directly instead.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t sp = line.find(' ', pos);
    // The last word has no space after it; taking the end of the line sets pos past the end, which
    // stops the loop.
    if (sp == std::string_view::npos) sp = line.size();
    args.emplace_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return args;
}

TEST(Cli, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Several rows fix the order of the checks as well as the texts. "ingest --vertex" complains
  // about the missing document before it refuses Vertex, and "ingest a.md -n 0" fails on the
  // number although an ingest has no use for it. 18446744073709551616 is 2 to the power of 64, the
  // first value that no longer fits.
  const Case cases[] = {
      {{}, kMissing},
      {split("--json"), kMissing},
      {split("--bogus"), unknown("--bogus")},  // scan errors come before the missing query
      {split("q --bogus"), unknown("--bogus")},
      {split("q -x"), unknown("-x")},
      {split("q --"), unknown("--")},  // there is no end-of-flags marker
      {split("q --limit=3"), unknown("--limit=3")},
      {split("q -n"), "-n needs a number \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q --limit"), "--limit needs a number \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q --limit abc"), "--limit needs a number, got \"abc\" \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q -n -3"), "-n needs a number, got \"-3\" \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q -n --json"), "-n needs a number, got \"--json\" \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q -n 18446744073709551616"),
       "-n needs a number, got \"18446744073709551616\" \u2014 try: tavro-rag \"query\" -n 5"},
      {{"q", "-n", "3\t"}, "-n needs a number, got \"3\\t\" \u2014 try: tavro-rag \"query\" -n 5"},
      {split("q --limit 0"), kAtLeastOne},
      {split("q -n +0"), kAtLeastOne},
      {split("q -n 0 --bogus"), kAtLeastOne},  // the scan stops at the first error
      {split("ingest"), "ingest needs at least one document \u2014 try: tavro-rag ingest notes.md"},
      {split("ingest --vertex"), "ingest needs at least one document \u2014 try: tavro-rag ingest notes.md"},
      {split("--vertex ingest a.md"),
       "vertex ingest goes through the GCS import pipeline (loomfeed), not this CLI \u2014 try: tavro-rag "
       "ingest <docs...> --joplin --surreal"},
      {split("ingest a.md -n 0"), kAtLeastOne},
      {split("ingest --prune notes"),
       "--prune removes what was deleted from folders, so it needs -r \u2014 try: tavro-rag ingest -r --prune notes/"},
      {split("-r notes"), "-r goes with ingest, not a search \u2014 try: tavro-rag ingest -r notes/"},
      {split("q --dry-run --prune"), "--dry-run goes with ingest, not a search \u2014 try: tavro-rag ingest -r notes/"},
      {{"q", "\xff"}, "the query \"q \xef\xbf\xbd\" is not valid UTF-8 \u2014 try: tavro-rag \"your query\""},
  };
  for (const Case& c : cases) {
    auto got = parse_command(c.args);
    // Must stop the test on failure, since error() may not be called on a result that holds a
    // command.
    ASSERT_FALSE(got.has_value()) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(got.error().message, c.message) << fmt::format("{}", fmt::join(c.args, " "));
    // Each rejected line is a usage error, and those leave with code 2.
    EXPECT_EQ(got.error().exit_code(), 2);
  }
}

TEST(Cli, DescribeHelpAndVersionWinOverEverything) {
  struct Case {
    std::string line;
    std::size_t command;  // index in the Command variant
  };
  // The indexes are taken from sample commands rather than written as numbers, so reordering the
  // variant does not break the test.
  const std::size_t describe = Command(DescribeCommand{}).index(), help = Command(HelpCommand{}).index(),
                    version = Command(VersionCommand{}).index();
  // Rows such as "q --bogus -n 0 -V" would be rejected by the scan, which shows that these flags
  // are looked for before it starts. Together the rows give the ranking: describe, then help, then
  // version.
  const Case cases[] = {
      {"q --bogus --describe", describe},
      {"q -h --describe", describe},
      {"q -n 0 --help", help},
      {"-h", help},
      {"--version", version},
      {"-V", version},
      {"q --bogus -n 0 -V", version},
      {"ingest --vertex --version", version},
      {"--version --help", help},  // help wins over the version
      {"-V --describe", describe},
  };
  for (const Case& c : cases) {
    auto got = parse_command(split(c.line));
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->index(), c.command) << c.line;
  }
  // Not versions: a different spelling is an unknown flag, a bare word a query.
  EXPECT_EQ(parse_command(split("q -v")).error().message, unknown("-v"));
  // Flags are matched as whole arguments, so a value attached with "=" makes the flag unknown.
  EXPECT_EQ(parse_command(split("q --version=1")).error().message, unknown("--version=1"));
  EXPECT_EQ(std::get<SearchCommand>(*parse_command(split("version"))).query, "version");
}

TEST(Cli, AcceptedSearches) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
    std::vector<BackendId> backends;
    std::uint64_t limit;
    bool json;
  };
  using B = BackendId;
  // The limit 8 is what a line without -n gets. The rows also cover the largest 64-bit number, a
  // repeated -n where the last one counts, and repeated backends that keep the place of their
  // first mention. "Ingest" with a capital is an ordinary query word. An empty backend list means
  // that the line named none, and the default set is not filled in here.
  const Case cases[] = {
      {split("a b c"), "a b c", {}, 8, false},
      {split("--json a b"), "a b", {}, 8, true},
      {split("q -"), "q -", {}, 8, false},
      {split("q -n +3"), "q", {}, 3, false},
      {split("q -n 3 -n 5"), "q", {}, 5, false},
      {split("q --limit 18446744073709551615"), "q", {}, 18446744073709551615ULL, false},
      {split("--surreal --joplin --surreal q"), "q", {B::Surreal, B::Joplin}, 8, false},
      {split("q --vertex --json --json"), "q", {B::Vertex}, 8, true},
      {split("Ingest a.md"), "Ingest a.md", {}, 8, false},
      {{"", "x"}, " x", {}, 8, false},
  };
  for (const Case& c : cases) {
    auto got = parse_command(c.args);
    // The message after << is evaluated only when the assertion fails, which is when got does hold
    // an error.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    auto* s = std::get_if<SearchCommand>(&*got);
    // Ends the test before s is dereferenced if the line was parsed as another command.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->query, c.query);
    EXPECT_EQ(s->backends, c.backends);
    EXPECT_EQ(s->limit, c.limit);
    EXPECT_EQ(s->json, c.json);
  }
}

TEST(Cli, AcceptedIngests) {
  // The flag stands before the word ingest on purpose, and "-n 4" is accepted without becoming a
  // path.
  auto got = parse_command(split("--json ingest a.md b.md -n 4"));
  ASSERT_TRUE(got.has_value());
  auto& i = std::get<IngestCommand>(*got);
  EXPECT_EQ(i.paths, (std::vector<std::string>{"a.md", "b.md"}));
  // With no backend flag an ingest gets its set during parsing, unlike a search, whose list stays
  // empty.
  EXPECT_EQ(i.backends, (std::vector<BackendId>{BackendId::Joplin, BackendId::Surreal}));
  EXPECT_TRUE(i.json);

  // The byte 0xff would be refused in a query, but a file name may hold it.
  auto surreal_only = parse_command({"ingest", "--surreal", "n\xff.md"});
  ASSERT_TRUE(surreal_only.has_value());
  auto& s = std::get<IngestCommand>(*surreal_only);
  EXPECT_EQ(s.paths, (std::vector<std::string>{"n\xff.md"}));  // paths stay raw bytes
  EXPECT_EQ(s.backends, (std::vector<BackendId>{BackendId::Surreal}));

  // Flags and paths may be mixed freely: --prune takes no value, so notes after it is a path, and
  // -r may come later than --prune because the two are checked together after the scan.
  auto folders = parse_command(split("ingest --prune notes -r a.md --dry-run"));
  ASSERT_TRUE(folders.has_value());
  auto& f = std::get<IngestCommand>(*folders);
  EXPECT_EQ(f.paths, (std::vector<std::string>{"notes", "a.md"}));
  EXPECT_TRUE(f.recursive && f.options.prune && f.options.dry_run);
  // A copy and not a reference, as the parsed result is a temporary that is gone after this
  // statement.
  auto plain = std::get<IngestCommand>(*parse_command(split("ingest --recursive notes")));
  EXPECT_TRUE(plain.recursive);
  EXPECT_FALSE(plain.options.prune || plain.options.dry_run);
}

TEST(Cli, MatchFlagsAreTheLastOneGiven) {
  struct Case {
    std::string line;
    std::optional<MatchMode> match;
  };
  // The two flags overwrite each other, so only the last one on the line counts, wherever the
  // query stands. Without either the field stays empty, which is different from an explicit
  // --phrase.
  const Case cases[] = {
      {"q", std::nullopt},  // the setting decides
      {"q --words", MatchMode::Words},
      {"--words q --phrase", MatchMode::Phrase},
      {"--phrase q --words --json", MatchMode::Words},
      {"ingest --words a.md", MatchMode::Words},
  };
  for (const Case& c : cases) {
    auto got = parse_command(split(c.line));
    ASSERT_TRUE(got.has_value()) << c.line;
    // The rows mix searches and an ingest, so the variant decides which command's match is
    // compared.
    if (auto* s = std::get_if<SearchCommand>(&*got)) {
      EXPECT_EQ(s->query, "q") << c.line;
      EXPECT_EQ(s->match, c.match) << c.line;
    } else {
      EXPECT_EQ(std::get<IngestCommand>(*got).match, c.match) << c.line;
    }
  }
}

TEST(Cli, RunWritesDescribeHelpAndErrors) {
  Streams describe = Streams::capture();
  EXPECT_EQ(run({"--describe"}, describe), 0);
  EXPECT_EQ(describe.captured_out(), kDescription + "\n");
  EXPECT_EQ(describe.captured_err(), "");

  Streams help = Streams::capture();
  EXPECT_EQ(run({"--help"}, help), 0);
  EXPECT_EQ(help.captured_out(), "tavro-rag \u2014 " + kDescription + "\n" + kUsage + "\n");

  Streams version = Streams::capture();
  EXPECT_EQ(run({"q", "--version"}, version), 0);
  // The literals are joined at compile time, so TAVRO_VERSION has to be a string literal.
  EXPECT_EQ(version.captured_out(), "tavro-rag " TAVRO_VERSION "\n");
  EXPECT_EQ(version.captured_err(), "");

  Streams bad = Streams::capture();
  // A rejected line leaves the output stream empty, so a program reading it does not mistake the
  // error for a result. run adds the final newline, which the message itself lacks.
  EXPECT_EQ(run({}, bad), 2);
  EXPECT_EQ(bad.captured_out(), "");
  EXPECT_EQ(bad.captured_err(), kMissing + "\n");
}

}  // namespace
}  // namespace tavro
