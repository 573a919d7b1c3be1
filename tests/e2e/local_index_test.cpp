// The local index as a user meets it: no server, a file under HOME, runs
// killed at any point, several processes at once, a full disk and a
// read-only file system.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <random>
#include <set>

#include <fmt/format.h>

#include "backends/sqlite.h"
#include "commands/ingest.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

std::size_t count_lines(const std::string& text, std::string_view holding) {
  std::size_t n = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(holding) != std::string_view::npos) ++n;
    start = end + 1;
  }
  return n;
}

TEST(LocalIndexCli, IngestSearchAndFetchWithNoServerAtAll) {
  TempDir home, notes;
  notes.write("bread.md", "How to bake sourdough bread with a starter.");
  notes.write("sub/rust.md", "The borrow checker tests lifetimes.");
  auto env = base_env(home.path().string());
  std::string folder = *canonical_path(notes.path().string());
  ProcessResult in = run_process(tool_path(), {"ingest", "--local", "-r", folder}, env);
  EXPECT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(in.out, "[local]\tcreated\t" + derive_doc_id(folder + "/bread.md") + "\t" + folder +
                        "/bread.md\n[local]\tcreated\t" + derive_doc_id(folder + "/sub/rust.md") + "\t" + folder +
                        "/sub/rust.md\n");
  EXPECT_EQ(in.err, "");
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/tavro-rag/index.sqlite"));

  ProcessResult words = run_process(tool_path(), {"baking starters", "--local", "--words"}, env);
  EXPECT_EQ(words.out, "[local]\t" + derive_doc_id(folder + "/bread.md") +
                           "\tbread.md\tHow to bake sourdough bread with a starter.\n");
  EXPECT_EQ(words.err, "");
  // Named in the setting, beside a store that is not there: its warning,
  // and the local hits all the same.
  env["TAVRO_RAG_BACKENDS"] = "local,surreal";
  env["SURREAL_URL"] = "http://127.0.0.1:1";
  ProcessResult phrase = run_process(tool_path(), {"CHECKER TESTS"}, env);
  EXPECT_EQ(phrase.exit_code, 0);
  EXPECT_EQ(count_lines(phrase.out, "[local]\t" + derive_doc_id(folder + "/sub/rust.md")), 1u) << phrase.out;
  EXPECT_EQ(count_lines(phrase.err, "warn[surreal]"), 1u) << phrase.err;

  // A second ingest into the index given by the setting: a new file there.
  env["TAVRO_RAG_INDEX"] = (home.path() / "other" / "idx.sqlite").string();
  EXPECT_EQ(run_process(tool_path(), {"bread", "--local"}, env).err,
            "no results for \"bread\"\nwarn[local]: not configured: no local index at \"" + env["TAVRO_RAG_INDEX"] +
                "\" yet \u2014 try: tavro-rag ingest --local notes.md\n");
}

// Disk full and read-only, each in a mount namespace of its own (root).
TEST(LocalIndexCli, AFullDiskOrReadOnlyFileSystemIsOneLineAndLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  TempDir work;
  work.write("small.md", "small phrase here");
  std::string big(400 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + (i / 97) % 26);
  work.write("big1.md", big);
  work.write("big2.md", big + "2");
  std::string dir = *canonical_path(work.path().string());
  std::string script =
      "set -u; mkdir -p " + dir + "/mnt && mount -t tmpfs -o size=512k tmpfs " + dir +
      "/mnt || exit 99\n"
      "cd " + dir + "\n"
      "T=" + tool_path() + "\n"
      "$T ingest --local small.md; echo ===\n"
      "$T ingest --local big1.md big2.md; echo ===\n"
      "$T 'small phrase' --local; echo ===\n"
      "mount -o remount,ro mnt || exit 99\n"
      "$T ingest --local big1.md; echo ===\n"
      "$T 'small phrase' --local --words; echo ===\n";
  auto env = base_env(dir);
  env["TAVRO_RAG_INDEX"] = dir + "/mnt/index.sqlite";
  ProcessResult r = run_process("/usr/bin/unshare", {"-m", "sh", "-c", script}, env);
  if (r.exit_code == 99) GTEST_SKIP() << "no mount namespace here: " << r.err;
  const std::string small_id = derive_doc_id(dir + "/small.md");
  const std::string shown = "\"" + dir + "/mnt/index.sqlite\"";
  EXPECT_EQ(r.out, "[local]\tcreated\t" + small_id + "\t" + dir + "/small.md\n===\n" +
                       // Nothing is reported stored from the run the disk stopped.
                       "===\n" + "[local]\t" + small_id + "\tsmall.md\tsmall phrase here\n===\n" + "===\n" +
                       "[local]\t" + small_id + "\tsmall.md\tsmall phrase here\n===\n");
  // Said once, or twice when a write failed after others were reported:
  // then also that the run's earlier writes were not kept.
  std::size_t full = count_lines(r.err, "the disk holding the local index " + shown + " is full");
  EXPECT_GE(full, 1u) << r.err;
  EXPECT_LE(full, 2u) << r.err;
  EXPECT_EQ(count_lines(r.err, "warn[local]: unreachable: the local index " + shown +
                                   " cannot be written (Read-only file system)"),
            1u)
      << r.err;
  EXPECT_EQ(count_lines(r.err, "warn[local]"), count_lines(r.err, "")) << "nothing but warnings: " << r.err;
}

// Ingests killed at random points, by SIGKILL and by Ctrl-C's SIGINT, while
// searches run beside them: after each, the file passes SQLite's and both
// full-text indexes' own checks and holds either every document of the
// run before or every one of the run killed, never a mix.
TEST(LocalDurability, IngestsKilledAtRandomPointsLeaveAWholeSearchableIndex) {
  TempDir home, notes;
  auto env = base_env(home.path().string());
  const std::string index = (home.path() / "index.sqlite").string();
  env["TAVRO_RAG_INDEX"] = index;
  constexpr int kFiles = 1200;
  std::string folder = *canonical_path(notes.path().string());
  auto write_version = [&](int version) {
    for (int i = 0; i < kFiles; ++i) {
      notes.write(fmt::format("n{}/d{}.md", i % 30, i),
                  fmt::format("document {} version v{} {}", i, version, std::string(200 + i % 700, "abcdefghij"[i % 10])));
    }
  };
  // The versions the index holds, by counting each version's documents.
  auto versions_held = [&]() {
    auto db = SqliteConnection::open(index, SqliteConnection::Access::Write, std::chrono::seconds(5));
    EXPECT_TRUE(db.has_value());
    if (!db) return std::map<int, std::int64_t>{};
    auto check = (*db)->prepare("PRAGMA integrity_check");
    EXPECT_TRUE(check && check->step().value_or(false));
    if (check) {
      EXPECT_EQ(check->text(0), "ok");
    }
    for (const char* fts : {"INSERT INTO words(words) VALUES('integrity-check')",
                            "INSERT INTO grams(grams) VALUES('integrity-check')"}) {
      auto done = (*db)->execute(fts);
      EXPECT_TRUE(done.has_value()) << fts << ": " << (done ? "" : done.error().said);
    }
    std::map<int, std::int64_t> held;
    for (int v = 0; v < 20; ++v) {
      std::string sql = "SELECT count(*) FROM documents WHERE body LIKE '% version v" + std::to_string(v) + " %'";
      if (auto n = (*db)->number(sql.c_str()); n && *n > 0) held[v] = *n;
    }
    return held;
  };
  write_version(0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_process(tool_path(), {"ingest", "--local", "-r", folder}, env).exit_code, 0);
  auto whole_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(versions_held(), (std::map<int, std::int64_t>{{0, kFiles}}));

  std::mt19937 random(35);
  int committed = 0;
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    write_version(version);
    int pid = start_process(tool_path(), {"ingest", "--local", "-r", folder}, env);
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole_run) * (random() % 120) / 100;
    auto until = std::chrono::steady_clock::now() + delay;
    // Searches meanwhile see one whole version.
    while (std::chrono::steady_clock::now() < until) {
      ProcessResult seen = run_process(tool_path(), {"version v", "--local", "-n", "100000"}, env);
      EXPECT_EQ(seen.err, "");
      std::size_t hits = count_lines(seen.out, "[local]");
      EXPECT_EQ(hits, static_cast<std::size_t>(kFiles));
    }
    ::kill(pid, version % 3 == 0 ? SIGINT : SIGKILL);
    wait_process(pid);
    auto held = versions_held();
    ASSERT_EQ(held.size(), 1u) << "a mix of versions";
    EXPECT_EQ(held.begin()->second, kFiles);
    EXPECT_TRUE(held.begin()->first == committed || held.begin()->first == version) << held.begin()->first;
    committed = held.begin()->first;
    ProcessResult found = run_process(
        tool_path(), {"version v" + std::to_string(committed), "--local", "-n", "100000"}, env);
    EXPECT_EQ(count_lines(found.out, "[local]"), static_cast<std::size_t>(kFiles));
  }
  // Run to its end, the last version is there whole.
  ProcessResult last = run_process(tool_path(), {"ingest", "--local", "-r", folder}, env);
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(versions_held(), (std::map<int, std::int64_t>{{8, kFiles}}));
}

// Two ingests at once into one file, and a search beside them: the second
// writer waits for the first, and both runs' reports are true.
TEST(LocalDurability, TwoIngestsAtOnceBothLand) {
  TempDir home, a, b;
  auto env = base_env(home.path().string());
  for (int i = 0; i < 300; ++i) {
    a.write(fmt::format("a{}.md", i), fmt::format("alpha text {}", i));
    b.write(fmt::format("b{}.md", i), fmt::format("beta text {}", i));
  }
  int first = start_process(tool_path(), {"ingest", "--local", "-r", a.path().string()}, env);
  ProcessResult second = run_process(tool_path(), {"ingest", "--local", "-r", b.path().string()}, env);
  EXPECT_EQ(wait_process(first), 0);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(count_lines(second.out, "\tcreated\t"), 300u);
  ProcessResult all = run_process(tool_path(), {"text", "--local", "-n", "1000"}, env);
  EXPECT_EQ(count_lines(all.out, "[local]"), 600u) << all.err;
}

}  // namespace
}  // namespace tavro
