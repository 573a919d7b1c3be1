/*
 * Tests the choice of removable documents against real files in a temporary folder, and the
 * removal loop against an in-memory backend. The first test gives removable a table of stored
 * sources, each with the verdict expected. The others run prune_stores over two Store objects that
 * can be told to fail, then compare what each store was asked to remove with the entries and
 * warnings in the report.
 */
#include "commands/prune.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/ingest.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::TempDir;

// Builds a document whose id matches its source, so that it passes the ownership test in
// removable.
StoredSource from(const std::string& source) { return {derive_doc_id(source), source}; }

// Which stored documents a prune may remove.
TEST(Prune, OnlyItsOwnUnderTheFoldersWithTheirFilesGone) {
  TempDir dir;
  // Sources are compared as text, so the folder is brought to its canonical form before any path
  // is built on it.
  const std::string notes = *canonical_path(dir.path().string()) + "/notes";
  dir.write("notes/kept.md", "still here");
  // A regular file at this place makes lstat on "notes/file/gone.md" fail with ENOTDIR, the second
  // error that file_gone accepts.
  dir.write("notes/file", "a file where a folder was");
  dir.write("notes-old/x.md", "x");
  struct Case {
    StoredSource stored;
    bool removed;
    const char* why;
  };
  // Apart from kept.md, the refused cases name files that were not created, so it is the id, the
  // folder or the path's form that must refuse them. The NUL case passes its length, 11, because a
  // plain literal would end at the NUL: 8 characters, the NUL and 2 more.
  const Case cases[] = {
      {from(notes + "/gone.md"), true, "this tool's, under the folder, file gone"},
      {from(notes + "/sub/deeper/gone.md"), true, "deeper down"},
      {from(notes + "/file/gone.md"), true, "a file where its folder was"},
      {from(notes + "/kept.md"), false, "the file is still there"},
      {{"95c9a30cc50f45fa9a6647c11e568ed0", notes + "/gone2.md"}, false, "a key not derived from the source"},
      {{derive_doc_id(notes + "/other.md"), notes + "/gone3.md"}, false, "the key of another source"},
      {from(notes + "-old/gone.md"), false, "a folder whose name only starts alike"},
      {from("/elsewhere/gone.md"), false, "outside the folders"},
      {from(notes + "/../outside-gone.md"), false, "a source that climbs out"},
      {from(notes + "/./gone.md"), false, "a source not written canonical"},
      {from(notes + "//gone.md"), false, "an empty component"},
      {from(notes + std::string("/gone.md\0/x", 11)), false, "a NUL, where the system would stop reading"},
  };
  std::vector<StoredSource> stored;
  for (const Case& c : cases) stored.push_back(c.stored);
  stored.push_back(cases[0].stored);  // listed twice: removed once
  std::vector<StoredSource> removed = removable(stored, {notes});
  for (const Case& c : cases) {
    // Compares id and source together, so an entry with the right path but another id would not
    // count as found.
    bool listed = std::find(removed.begin(), removed.end(), c.stored) != removed.end();
    EXPECT_EQ(listed, c.removed) << c.why;
  }
  // Three cases expect removal; the repeated first one would make this 4 if duplicates were kept.
  EXPECT_EQ(removed.size(), 3u);
  EXPECT_TRUE(std::is_sorted(removed.begin(), removed.end(),
                             [](const StoredSource& a, const StoredSource& b) { return a.source < b.source; }));
}

// A store that lists what it holds and removes what it is told, failing
// where the test says.
class Store : public Backend {
 public:
  Store(BackendId id, std::vector<StoredSource> held) : id_(id), held_(std::move(held)) {}
  BackendId id() const override { return id_; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view, std::uint64_t) const override { return {}; }
  std::expected<IngestOutcome, BackendError> ingest(const Document&) const override { return IngestOutcome::Created; }
  // The folders are ignored and everything held is returned, which leaves the filtering to
  // removable.
  std::expected<std::vector<StoredSource>, BackendError> stored_under(const std::vector<std::string>&) const override {
    if (list_fails) return std::unexpected(BackendError::unreachable("listing timed out"));
    return held_;
  }
  std::expected<bool, BackendError> remove(const StoredSource& s) const override {
    // The count of past removals is the trigger: with fail_after = 1 the first call succeeds and
    // the next ones fail. The default, SIZE_MAX, is not reached in these tests.
    if (removed.size() == fail_after) return std::unexpected(BackendError::unreachable("timed out"));
    removed.push_back(s.source);
    return true;
  }
  bool list_fails = false;
  std::size_t fail_after = SIZE_MAX;
  // Mutable because remove is const in the Backend interface yet has to note what it was asked.
  mutable std::vector<std::string> removed;

 private:
  BackendId id_;
  std::vector<StoredSource> held_;
};

TEST(Prune, ARemovalThatFailsStopsThatStoreAndNamesWhatWasNotRemoved) {
  // The test relies on these paths not existing on the machine that runs it, since file_gone asks
  // the real file system.
  const std::vector<StoredSource> held = {from("/n/a.md"), from("/n/b.md"), from("/n/c.md")};
  std::vector<std::unique_ptr<Backend>> stores;
  stores.push_back(std::make_unique<Store>(BackendId::Joplin, held));
  stores.push_back(std::make_unique<Store>(BackendId::Surreal, held));
  // The stores are owned through pointers, so these references stay good while `stores` lives.
  auto& joplin = static_cast<Store&>(*stores[0]);
  auto& surreal = static_cast<Store&>(*stores[1]);
  surreal.fail_after = 1;
  IngestReport report;
  std::unordered_set<std::string> warned;
  prune_stores(stores, {"/n"}, false, {report, warned, nullptr});
  EXPECT_EQ(joplin.removed, (std::vector<std::string>{"/n/a.md", "/n/b.md", "/n/c.md"}));
  EXPECT_EQ(surreal.removed, (std::vector<std::string>{"/n/a.md"}));
  // Six listed documents make three entries, because the two stores share ids and record merges on
  // the id.
  ASSERT_EQ(report.documents.size(), 3u);
  EXPECT_EQ(report.documents[0].path, "/n/a.md");
  EXPECT_EQ(report.documents[0].doc_id, derive_doc_id("/n/a.md"));
  EXPECT_EQ(report.documents[0].outcomes,
            (std::vector<IngestBackendOutcome>{{"joplin", "removed"}, {"surreal", "removed"}}));
  EXPECT_EQ(report.documents[1].outcomes, (std::vector<IngestBackendOutcome>{{"joplin", "removed"}}));
  // The failure comes at index 1 of 3, so 2 documents are left, counting b.md, whose removal was
  // the one that failed.
  EXPECT_EQ(report.warnings,
            (std::vector<Warning>{{"surreal", "unreachable: timed out (2 documents whose files are gone were not removed, "
                                              "from /n/b.md on; whether that one's own removal went through is not known)"}}));
}

TEST(Prune, ADryRunRemovesNothingAndAFailedListingRemovesNothing) {
  std::vector<std::unique_ptr<Backend>> stores;
  stores.push_back(std::make_unique<Store>(BackendId::Joplin, std::vector<StoredSource>{from("/n/a.md")}));
  stores.push_back(std::make_unique<Store>(BackendId::Surreal, std::vector<StoredSource>{from("/n/a.md")}));
  static_cast<Store&>(*stores[1]).list_fails = true;
  IngestReport report;
  std::unordered_set<std::string> warned;
  prune_stores(stores, {"/n"}, true, {report, warned, nullptr});
  EXPECT_TRUE(static_cast<Store&>(*stores[0]).removed.empty());
  ASSERT_EQ(report.documents.size(), 1u);
  // The dry run takes its wording from planned_name, hence "would remove" where a real run says
  // "removed".
  EXPECT_EQ(report.documents[0].outcomes, (std::vector<IngestBackendOutcome>{{"joplin", "would remove"}}));
  EXPECT_EQ(report.warnings, (std::vector<Warning>{{"surreal", "unreachable: listing timed out (listing what to remove "
                                                               "failed; nothing was removed)"}}));
  // Cancelled before it began: nothing is listed or removed.
  std::atomic<bool> cancel{true};
  IngestReport none;
  // This run is not a dry one, so the cancel flag alone keeps the first store from removing a.md.
  // The flag is read before the listing, so the second store's list_fails adds no warning either.
  prune_stores(stores, {"/n"}, false, {none, warned, &cancel});
  EXPECT_TRUE(none.documents.empty());
  EXPECT_TRUE(static_cast<Store&>(*stores[0]).removed.empty());
}

}  // namespace
}  // namespace tavro
