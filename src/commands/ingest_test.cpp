/*
 * Tests ingest from the reading of files to the text on the two output streams. Most tests write
 * files into a temporary folder, run run_ingest or ingest_report against fake or unreachable
 * backends, and compare the captured output to the byte. The rules they hold in place are that
 * named files are all read before a backend is built, that a backend's failure becomes a warning
 * and leaves the exit code at 0, and that equal warnings appear once. Others call the loading and
 * sorting steps directly, to pin document ids, size and text limits, and how overlapping folders
 * are merged.
 */
#include "commands/ingest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "backends/surreal.h"
#include "support/fake_backends.h"
#include "support/silent_port.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::fake_env;
using testing::TempDir;

// The ids are pinned to literal values because documents are stored under them: a changed
// derivation would file the same path under a new id.
TEST(Ingest, DocumentIds) {
  EXPECT_EQ(derive_doc_id("/tmp/notes/a.md"), "36a467bac4fc596c71ef1e257ac896df");
  EXPECT_EQ(derive_doc_id("a"), "af63dc4c8601ec8c27a40fb23259f6a3");
}

TEST(Ingest, LoadDocument) {
  TempDir dir;
  // The byte ff cannot occur in UTF-8, so it is replaced by U+FFFD (ef bf bd), while the valid
  // two-byte character before it must come through untouched.
  std::string path = dir.write("notes/a.md", "caf\xc3\xa9 \xff end").string();
  auto doc = load_document(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->title, "a.md");
  EXPECT_EQ(doc->body, "caf\xc3\xa9 \xef\xbf\xbd end");
  EXPECT_EQ(doc->path, path);
  EXPECT_EQ(doc->doc_id, derive_doc_id(path));
  // A relative form of the same file gives the same path and id.
  std::string cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before the assertions,
  // since a failing ASSERT returns from the test at once and would leave later tests in this
  // folder.
  std::filesystem::current_path(dir.path() / "notes");
  auto relative = load_document("./a.md");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->doc_id, doc->doc_id);

  auto missing = load_document(dir.path().string() + "/nope.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "cannot read document " + dir.path().string() + "/nope.md: No such file or directory");
  EXPECT_EQ(missing.error().exit_code(), 1);
}

// The id is derived from the raw bytes of the path and the shown path from its repaired form. Were
// the id taken from the shown path, these two files would share one id and the second would
// overwrite the first.
TEST(Ingest, NamesDifferingOnlyInInvalidBytesGetTheirOwnIds) {
  TempDir dir;
  std::string a = dir.write("a\xff.md", "one").string(), b = dir.write("a\xfe.md", "two").string();
  auto first = load_document(a), second = load_document(b);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Shown alike, stored apart.
  const std::string shown = dir.path().string() + "/a\ufffd.md";
  EXPECT_EQ(first->path, shown);
  EXPECT_EQ(second->path, shown);
  EXPECT_EQ(first->title, "a\ufffd.md");
  EXPECT_EQ(first->doc_id, derive_doc_id(a));
  EXPECT_EQ(second->doc_id, derive_doc_id(b));
  EXPECT_NE(first->doc_id, second->doc_id);
  EXPECT_NE(first->doc_id, derive_doc_id(shown));
}

// Backends that refuse at once: Joplin has no token, SurrealDB no server.
const auto kRefusing = fake_env({{"SURREAL_URL", "http://127.0.0.1:1"}});

// Six files are the fewest that bring up the progress line, which stays hidden up to five.
TEST(Ingest, ProgressOnATerminalIsWipedBeforeTheWarnings) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(dir.write(std::to_string(i) + ".md", "x").string());
  Streams terminal = Streams::capture(true);
  EXPECT_EQ(run_ingest(paths, {BackendId::Joplin}, false, terminal, {kRefusing}), 0);
  std::string warning =
      "warn[joplin]: not configured: no Joplin API token (set JOPLIN_TOKEN or enable the Joplin Web Clipper service)\n";
  std::string expected;
  // The count is of documents already done when a backend is offered the next one, so it runs from
  // 0/6 to 5/6 and never shows 6/6.
  for (int i = 0; i < 6; ++i) expected += "\r\x1b[Kingest " + std::to_string(i) + "/6 (joplin)";
  // The wipe comes before the warning because run_ingest clears the progress line before it
  // renders the report. All six documents fail with the same text, which leaves one warning.
  EXPECT_EQ(terminal.captured_err(), expected + "\r\x1b[K" + warning);

  // Not a terminal, or only a handful of documents: the warnings alone.
  Streams pipe = Streams::capture(false);
  run_ingest(paths, {BackendId::Joplin}, false, pipe, {kRefusing});
  EXPECT_EQ(pipe.captured_err(), warning);
  Streams few = Streams::capture(true);
  run_ingest({paths[0], paths[1]}, {BackendId::Joplin}, false, few, {kRefusing});
  EXPECT_EQ(few.captured_err(), warning);
  // A terminal that cannot rewrite a line.
  Streams dumb = Streams::capture(true);
  run_ingest(paths, {BackendId::Joplin}, false, dumb,
             {fake_env({{"SURREAL_URL", "http://127.0.0.1:1"}, {"TERM", "dumb"}})});
  EXPECT_EQ(dumb.captured_err(), warning);
}

// A document gets its entry in the report even when no backend took it, with an empty list of
// outcomes, and the run still returns 0.
TEST(Ingest, EveryBackendFailingStillReportsEachDocument) {
  TempDir dir;
  std::string a = dir.write("a.md", "x").string(), b = dir.write("b.md", "y").string();
  Streams s = Streams::capture();
  EXPECT_EQ(run_ingest({a, b}, {BackendId::Joplin, BackendId::Surreal}, true, s, {kRefusing}), 0);
  EXPECT_NE(s.captured_out().find("\"path\": \"" + b + "\",\n      \"doc_id\": \"" + derive_doc_id(b) +
                                  "\",\n      \"outcomes\": []"),
            std::string::npos)
      << s.captured_out();
  // Two documents refused by two backends make four failures, but only two distinct texts.
  EXPECT_EQ(std::count(s.captured_err().begin(), s.captured_err().end(), '\n'), 2);  // one warning per backend
  // The same refusal reads the same for every document: no elapsed time in it.
  EXPECT_EQ(s.captured_err().find(" after "), std::string::npos) << s.captured_err();
}

TEST(Ingest, EveryDocumentToEveryBackendInOrderWithWarningsOnce) {
  TempDir dir;
  std::string a = dir.write("a.md", "x").string(), b = dir.write("b.md", "y").string();
  testing::FakeWiring fakes({{BackendId::Joplin, {.ingest = IngestOutcome::Unchanged}},
                             {BackendId::Surreal, {.ingest = std::unexpected(BackendError::protocol("HTTP 500: no"))}}},
                            {{"JOPLIN_NOTEBOOK_ID", "nb"}});
  Streams s = Streams::capture();
  EXPECT_EQ(run_ingest({a, b}, {BackendId::Joplin, BackendId::Surreal}, false, s, fakes.wiring()), 0);
  // The notebook id is set only in the fake environment, so finding it here shows that the
  // environment reached the configuration the backends are built from.
  EXPECT_EQ(fakes.config.joplin_notebook_id, "nb");
  // Two backends for two documents: each is built once for the run, not once per document.
  ASSERT_EQ(fakes.built.size(), 2u);
  for (const auto& backend : fakes.built) {
    EXPECT_EQ(backend->ingested, (std::vector<std::string>{derive_doc_id(a), derive_doc_id(b)}));
  }
  // Only outcomes go to standard output, in document order; the backend that failed shows up on
  // standard error alone.
  EXPECT_EQ(s.captured_out(), "[joplin]\tunchanged\t" + derive_doc_id(a) + "\t" + a + "\n[joplin]\tunchanged\t" +
                                  derive_doc_id(b) + "\t" + b + "\n");
  EXPECT_EQ(s.captured_err(), "warn[surreal]: protocol error: HTTP 500: no\n");
}

// SurrealDB giving up after 200 ms on one document and after 300 ms on the
// next: whichever limit struck, the time-out is the same failure.
class ImpatientSurreal : public Backend {
 public:
  // Two complete backends are held because the deadline is fixed when the agent is made. They
  // differ in nothing else, so any difference in their error texts would come from the deadline.
  explicit ImpatientSurreal(const RagConfig& cfg)
      : quick_(cfg, HttpAgent({.deadline = std::chrono::milliseconds(200)})),
        slow_(cfg, HttpAgent({.deadline = std::chrono::milliseconds(300)})) {}
  BackendId id() const override { return BackendId::Surreal; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override {
    return quick_.search(query, limit);
  }
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override {
    // Even turns go to the quick one and odd turns to the slow one: documents 0 and 2 wait 200 ms,
    // documents 1 and 3 wait 300 ms.
    return (turn_++ % 2 == 0 ? quick_ : slow_).ingest(doc);
  }

 private:
  SurrealBackend quick_, slow_;
  // Mutable because ingest is const in the Backend interface and still has to advance the turn.
  mutable int turn_ = 0;
};

// Covers both sides of the warn-once rule: texts that differ per document must all be kept, and
// texts that mean the same failure must be identical to the letter.
TEST(Ingest, EachDistinctFailureWarnsOnceHoweverManyDocuments) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back(dir.write(std::to_string(i) + ".md", "x").string());

  // Refused: every Joplin note has an address of its own, SurrealDB one for
  // all; the warnings come in the order first met.
  Streams refused = Streams::capture();
  EXPECT_EQ(run_ingest(paths, {BackendId::Joplin, BackendId::Surreal}, false, refused,
                       {fake_env({{"JOPLIN_URL", "http://127.0.0.1:1"},
                                  {"JOPLIN_TOKEN", "t"},
                                  {"SURREAL_URL", "http://127.0.0.1:1"}})}),
            0);
  std::vector<std::string> lines;
  std::istringstream err(refused.captured_err());
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // A thousand Joplin warnings, each naming its own note, and a single one for SurrealDB, whose
  // address is the same for every document.
  ASSERT_EQ(lines.size(), paths.size() + 1);
  const std::string joplin = "warn[joplin]: unreachable: http://127.0.0.1:1/notes/";
  // The first document meets both backends before the second document is offered, so SurrealDB's
  // only warning comes second. The last line is Joplin's again, as SurrealDB's later failures are
  // repeats.
  EXPECT_TRUE(lines[0].starts_with(joplin + derive_doc_id(paths[0]) + ": Connection Failed: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warn[surreal]: unreachable: http://127.0.0.1:1/sql: Connection Failed: "))
      << lines[1];
  EXPECT_TRUE(lines.back().starts_with(joplin + derive_doc_id(paths.back()) + ": ")) << lines.back();

  // No answer in time.
  testing::SilentPort silent;
  // The second member of the wiring takes over the building of backends, so the run uses the
  // impatient one whatever id it is given.
  Wiring impatient{fake_env({{"SURREAL_URL", silent.url()}}),
                   [](BackendId, const RagConfig& cfg) -> std::unique_ptr<Backend> {
                     return std::make_unique<ImpatientSurreal>(cfg);
                   }};
  Streams timed_out = Streams::capture();
  // Four documents make each of the two deadlines strike twice.
  EXPECT_EQ(run_ingest({paths.begin(), paths.begin() + 4}, {BackendId::Surreal}, false, timed_out, impatient), 0);
  // The expected text holds no elapsed time. With it, the 200 ms and 300 ms time-outs would read
  // differently and give more than one warning.
  EXPECT_EQ(timed_out.captured_err(), "warn[surreal]: unreachable: " + silent.url() +
                                          "/sql: Network Error: Operation timed out with 0 bytes received\n");
}

// Every named file is loaded before the backends are wired, so one missing file keeps the readable
// one before it from being sent as well.
TEST(Ingest, AnUnreadableDocumentStopsBeforeAnyBackendIsBuilt) {
  TempDir dir;
  testing::FakeWiring fakes({});
  Streams s = Streams::capture();
  std::string missing = dir.path().string() + "/missing.md";
  EXPECT_EQ(run_ingest({dir.write("a.md", "x").string(), missing}, {BackendId::Joplin}, false, s, fakes.wiring()), 1);
  EXPECT_TRUE(fakes.built.empty());
  EXPECT_EQ(s.captured_out(), "");
  EXPECT_EQ(s.captured_err(), "cannot read document " + missing + ": No such file or directory\n");
}

TEST(Ingest, DocumentsThatCannotBeHeldFailBeforeAnythingIsSent) {
  TempDir dir;
  // Makes a file of the given size without writing its contents: ftruncate extends it with a hole
  // that reads as zero bytes, so even the largest case needs next to no disk space.
  auto sparse = [&](const std::string& name, off_t size) {
    std::string path = (dir.path() / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  };
  const std::string too_large = "File too large (over 64 MiB)";
  struct Case {
    std::string path;
    std::string why;  // empty: loads
  };
  // The bound itself is allowed and one byte more is not. /dev/zero reports no useful size and
  // never ends, so it can only be refused by counting what is read. The huge size starts from an
  // off_t because 100,000,000,000 does not fit a 32-bit int.
  const Case cases[] = {
      {sparse("huge.md", off_t{100} * 1000 * 1000 * 1000), too_large},
      {sparse("just-over.md", static_cast<off_t>(kMaxDocument) + 1), too_large},
      {"/dev/zero", too_large},
      {sparse("at-the-bound.md", static_cast<off_t>(kMaxDocument)), ""},
  };
  for (const Case& c : cases) {
    auto doc = load_document(c.path);
    if (c.why.empty()) {
      ASSERT_TRUE(doc.has_value()) << c.path;
      // The body is all NUL bytes, which are valid UTF-8, so nothing is replaced and the length
      // stays exact. A file named outright may hold them, unlike one found by a walk.
      EXPECT_EQ(doc->body.size(), kMaxDocument);
    } else {
      ASSERT_FALSE(doc.has_value()) << c.path;
      EXPECT_EQ(doc.error().display(), "cannot read document " + c.path + ": " + c.why);
    }
  }
  // In a run: the message, exit 1, no backend built and not a word on
  // standard output.
  testing::FakeWiring fakes({});
  Streams s = Streams::capture();
  std::string ok = dir.write("ok.md", "x").string();
  // The readable file comes first in the list, so an ingest that sent documents as it read them
  // would have built a backend by the time it reached /dev/zero.
  EXPECT_EQ(run_ingest({ok, "/dev/zero"}, {BackendId::Surreal}, true, s, fakes.wiring()), 1);
  EXPECT_TRUE(fakes.built.empty());
  EXPECT_EQ(s.captured_err(), "cannot read document /dev/zero: " + too_large + "\n");
  EXPECT_EQ(s.captured_out(), "");
}

// The exception is caught around each single offer, so SurrealDB still gets the document on which
// Joplin threw, and Joplin is offered the next one too.
TEST(Ingest, ABackendThatThrowsIsAWarningAndTheRunGoesOn) {
  TempDir dir;
  std::string a = dir.write("a.md", "x").string(), b = dir.write("b.md", "y").string();
  testing::FakeWiring fakes({{BackendId::Joplin, {.throws = true}}, {BackendId::Surreal, {}}});
  Streams s = Streams::capture();
  EXPECT_EQ(run_ingest({a, b}, {BackendId::Joplin, BackendId::Surreal}, false, s, fakes.wiring()), 0);
  EXPECT_EQ(s.captured_out(), "[surreal]\tcreated\t" + derive_doc_id(a) + "\t" + a + "\n[surreal]\tcreated\t" +
                                  derive_doc_id(b) + "\t" + b + "\n");
  // Both documents raise the same exception text, hence one line. The exception is reported as a
  // protocol error that names the step, here ingest.
  EXPECT_EQ(s.captured_err(), "warn[joplin]: protocol error: ingest failed: adapter bug\n");
}

// What an ingest command names: files as they are, folders once each.
TEST(Ingest, FoldersGivenTwiceOrOneInsideAnotherAreWalkedOnce) {
  TempDir dir;
  dir.write("notes/sub/a.md", "a");
  dir.write("notes/b.md", "b");
  // Folders come back from sort_targets in canonical form, so the expected paths must start from
  // the canonical root in case the temporary folder is reached through a symlink.
  const std::string notes = *canonical_path((dir.path() / "notes").string());
  // Traced in order: sub is kept as a folder, b.md is a file, notes then pushes sub out and notes
  // it, and "notes/" resolves to the folder already held. The last path does not exist, so it is
  // left among the files for the reading to refuse.
  IngestTargets targets = sort_targets({notes + "/sub", notes + "/b.md", notes, notes + "/", notes + "/none"}, true);
  EXPECT_EQ(targets.files, (std::vector<std::string>{notes + "/b.md", notes + "/none"}));
  EXPECT_EQ(targets.folders, (std::vector<std::string>{notes}));
  ASSERT_EQ(targets.notes.size(), 2u);
  EXPECT_EQ(targets.notes[0].path, notes + "/sub");
  EXPECT_EQ(targets.notes[0].reason, "inside " + notes + ", given too: walked once");
  EXPECT_EQ(targets.notes[1].path, notes + "/");
  EXPECT_EQ(targets.notes[1].reason, "given twice: walked once");
  // Without -r a folder is a file to read, refused as ever.
  EXPECT_EQ(sort_targets({notes}, false).files, (std::vector<std::string>{notes}));
}

// A walked file is held to a stricter rule than a named one: bytes that are not UTF-8 make it
// skipped, where load_document would replace them.
TEST(Ingest, WalkedFilesAreReadOnlyWhenText) {
  TempDir dir;
  const std::string root = *canonical_path(dir.path().string());
  struct Case {
    std::string name, bytes, reason;
  };
  // The NUL check covers the first 8192 bytes only, so a NUL after 9000 letters passes. The
  // explicit length of 5 keeps the bytes after the embedded NUL, where a plain literal would end
  // at "ab". An empty file counts as text.
  const Case cases[] = {
      {"text.md", "caf\xc3\xa9", ""},
      {"nul.bin", std::string("ab\0cd", 5), "not text: a NUL byte in its first 8 KiB"},
      {"late-nul.md", std::string(9000, 'a') + std::string(1, '\0'), ""},
      {"latin1.txt", "caf\xe9", "not text: not valid UTF-8"},
      {"empty.md", "", ""},
  };
  for (const Case& c : cases) {
    auto doc = load_walked(dir.write(c.name, c.bytes).string());
    if (c.reason.empty()) {
      ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
      EXPECT_EQ(doc->body, c.bytes);
      EXPECT_EQ(doc->title, c.name);
      // The id comes from the canonical path, which lets a file found by a walk match the same
      // file named on the command line.
      EXPECT_EQ(doc->doc_id, derive_doc_id(root + "/" + c.name));
    } else {
      ASSERT_FALSE(doc.has_value()) << c.name;
      EXPECT_EQ(doc.error(), c.reason) << c.name;
    }
  }
  // The reason leaves out the path, as the report carries that in a field of its own beside it.
  EXPECT_EQ(load_walked(root + "/gone.md").error(), "cannot read: No such file or directory");
  // A name the walk found that now leads elsewhere is not read.
  dir.write("elsewhere.md", "x");
  // The symlink stands in for a file swapped between the walk and the reading. Its target is
  // readable text, so only the check on where the name leads can refuse it.
  std::filesystem::create_symlink(root + "/elsewhere.md", root + "/switched.md");
  EXPECT_EQ(load_walked(root + "/switched.md").error(), "changed while the folder was walked: it now leads elsewhere");
}

// Files named first, then the files found, each offered once; what was
// skipped is reported; a dry run only compares.
TEST(Ingest, AFolderIngestOffersNamedFilesThenFoundOnes) {
  TempDir dir;
  const std::string root = *canonical_path(dir.path().string());
  std::string named = dir.write("named.md", "n").string();
  dir.write("notes/a.md", "a");
  // Named and inside the folder walked: taken once, as named.
  std::string twice = dir.write("notes/twice.md", "t").string();
  // A single NUL byte is enough to make this file count as not text, so it is found by the walk
  // but never offered.
  dir.write("notes/z.bin", std::string("\0", 1));
  testing::FakeWiring fakes(std::map<BackendId, testing::Script>{{BackendId::Surreal, testing::Script{}}});
  auto docs = load_documents({named, twice});
  ASSERT_TRUE(docs.has_value());
  // The first pass writes and the second only compares. Both share one wiring, which builds a new
  // fake each time, so back() is the backend of the current pass.
  for (bool dry_run : {false, true}) {
    IngestReport report = ingest_report(*docs, {BackendId::Surreal}, fakes.wiring(), {},
                                        sort_targets({root + "/notes"}, true), {false, dry_run});
    const testing::FakeBackend& store = *fakes.built.back();
    // The order matters: named files as given, then found ones. The second file is left out of the
    // walk because its device and inode were remembered beforehand, so it does not come up again
    // after a.md.
    std::vector<std::string> ids = {derive_doc_id(named), derive_doc_id(twice), derive_doc_id(root + "/notes/a.md")};
    // Announced as found, before any is read.
    EXPECT_EQ(store.expected, (std::vector<std::string>{ids[0], ids[1], ids[2], derive_doc_id(root + "/notes/z.bin")}));
    // Three ids here against four announced: the announcement is made from paths alone, and z.bin
    // drops out only when its turn to be read comes.
    EXPECT_EQ(dry_run ? store.compared : store.ingested, ids);
    EXPECT_TRUE(dry_run ? store.ingested.empty() : store.compared.empty());
    ASSERT_EQ(report.documents.size(), 3u);
    // In a dry run the outcome of the comparison is worded as a plan, "would create" in place of
    // "created".
    EXPECT_EQ(report.documents[2].outcomes,
              (std::vector<IngestBackendOutcome>{{"surreal", dry_run ? "would create" : "created"}}));
    EXPECT_TRUE(report.walked);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].path, root + "/notes/z.bin");
  }
  // Pruning needs a folder to prune under.
  Streams streams = Streams::capture();
  // Recursion is on, but the only path is a plain file, so no folder is left to prune under. The
  // run ends with 2 before any document is loaded.
  EXPECT_EQ(run_ingest({named}, {BackendId::Surreal}, false, streams, fakes.wiring(), std::nullopt, true, {true, false}), 2);
  EXPECT_EQ(streams.captured_err(), "tavro-rag: --prune removes only from under folders, and none of the paths is one "
                                    "\u2014 try: tavro-rag ingest -r --prune notes/\n");
}

}  // namespace
}  // namespace tavro
