#include "commands/walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commands/ingest.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::TempDir;

// One folder with what a notes folder holds and what a walk must not take:
// hidden entries, links in and out, a loop, a FIFO.
TEST(Walk, TakesEachFileInsideOnceInNameOrder) {
  TempDir dir;
  dir.write("notes/b.md", "b");
  dir.write("notes/a.md", "a");
  dir.write("notes/sub/c.md", "c");
  dir.write("notes/.git/config", "hidden");
  dir.write("notes/.hidden.md", "hidden");
  dir.write("outside/secret.md", "secret");
  const std::string notes = *canonical_path((dir.path() / "notes").string());
  std::filesystem::create_symlink("../outside/secret.md", notes + "/out.md");
  std::filesystem::create_symlink(dir.path() / "outside", notes + "/out-folder");
  std::filesystem::create_symlink("sub/c.md", notes + "/link-to-c.md");
  std::filesystem::create_symlink("..", notes + "/sub/up");  // a loop back to the top
  std::filesystem::create_symlink("nowhere", notes + "/dangling");
  std::filesystem::create_symlink(".git/config", notes + "/to-hidden");
  ASSERT_EQ(::mkfifo((notes + "/pipe").c_str(), 0600), 0);

  WalkMemory memory;
  WalkResult found = walk_folder(notes, memory);
  EXPECT_EQ(found.files, (std::vector<std::string>{notes + "/a.md", notes + "/b.md", notes + "/sub/c.md"}));
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const SkippedEntry& s : found.skipped) skipped.emplace_back(s.path, s.reason);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {notes + "/dangling", "a link that leads nowhere: No such file or directory"},
                         {notes + "/out-folder", "a link that leads outside the folder"},
                         {notes + "/out.md", "a link that leads outside the folder"},
                         {notes + "/pipe", "not a regular file"},
                         {notes + "/to-hidden", "a link to a name starting with \".\""}}));

  // A folder inside one walked already brings nothing new.
  WalkResult again = walk_folder(notes + "/sub", memory);
  EXPECT_TRUE(again.files.empty());
  EXPECT_TRUE(again.skipped.empty());

  WalkMemory fresh;
  WalkResult missing = walk_folder(notes + "/none", fresh);
  ASSERT_EQ(missing.skipped.size(), 1u);
  EXPECT_EQ(missing.skipped[0].reason, "cannot read folder: No such file or directory");
  // A folder whose path no longer leads to it (a folder on the way switched
  // for a link) is not read: the walk would be elsewhere.
  std::filesystem::create_symlink(notes, dir.path() / "switched");
  WalkMemory other;
  WalkResult switched = walk_folder((dir.path() / "switched" / "sub").string(), other);
  EXPECT_TRUE(switched.files.empty());
  ASSERT_EQ(switched.skipped.size(), 1u);
  EXPECT_EQ(switched.skipped[0].reason, "changed while the folder was walked: it now leads elsewhere");
}

// Deep folders are walked without recursion in the walk itself.
TEST(Walk, DeepFolders) {
  TempDir dir;
  std::string relative = "deep";
  for (int i = 0; i < 200; ++i) relative += "/d";
  dir.write(relative + "/leaf.md", "leaf");
  WalkMemory memory;
  WalkResult found = walk_folder(*canonical_path((dir.path() / "deep").string()), memory);
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_TRUE(found.files[0].ends_with("/d/leaf.md"));
}

// Only a walk by someone who may not read a folder can show this: root
// reads every folder.
TEST(Walk, AnUnreadableFolderIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  dir.write("notes/locked/a.md", "a");
  const std::string notes = *canonical_path((dir.path() / "notes").string());
  ::chmod((notes + "/locked").c_str(), 0);
  WalkMemory memory;
  WalkResult found = walk_folder(notes, memory);
  ::chmod((notes + "/locked").c_str(), 0700);
  EXPECT_TRUE(found.files.empty());
  ASSERT_EQ(found.skipped.size(), 1u);
  EXPECT_EQ(found.skipped[0].reason, "cannot read folder: Permission denied");
}

}  // namespace
}  // namespace tavro
