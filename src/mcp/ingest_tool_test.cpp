/*
 * Checks which files an ingest may read, in three steps: whether a path lies within a folder,
 * which folders are allowed, and whether a requested path leads out of them. Each test runs a
 * table of cases through one function. The last two build real folders and symbolic links in a
 * temporary directory, because the answers depend on what exists on disk and where links lead.
 * They also compare refusals word for word, so a change of wording must be made here too.
 */
#include "mcp/ingest_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro::mcp {
namespace {

using tavro::testing::fake_env;
using tavro::testing::TempDir;

using ClientRoots = std::function<std::variant<std::string, std::vector<std::string>>()>;

TEST(McpIngestFolders, WithinAFolderMeansByWholeComponents) {
  struct Case {
    std::string path, folder;
    bool within;
  };
  // "/data/notes-old/a.md" starts with the same 11 characters as "/data/notes", so a plain prefix
  // comparison would wrongly let it in. The root is the special case: it already ends in the slash
  // that separates components. An empty path lies in no folder, not even the root.
  const Case cases[] = {
      {"/data/notes", "/data/notes", true},       {"/data/notes/a.md", "/data/notes", true},
      {"/data/notes/x/y", "/data/notes", true},   {"/data/notes-old/a.md", "/data/notes", false},
      {"/data/notesa", "/data/notes", false},     {"/data", "/data/notes", false},
      {"/anything", "/", true},                   {"", "/", false},
      {"", "/data", false},                       {"/data/notes/a.md", "/data/notes/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(within_folder(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(McpIngestFolders, TheAllowedFoldersComeFromTheSettingElseTheClientElseNone) {
  TempDir home;
  std::filesystem::create_directories(home.path() / "notes");
  std::filesystem::create_directories(home.path() / "docs");
  home.write("file.md", "not a folder");
  std::filesystem::create_directory_symlink(home.path() / "notes", home.path() / "alias");
  // The expected folders are made canonical as well, since the temporary directory's own path may
  // pass through a link.
  const std::string notes = std::filesystem::canonical(home.path() / "notes").string();
  const std::string docs = std::filesystem::canonical(home.path() / "docs").string();
  const std::string h = home.path().string();
  const std::string none =
      "ingest reads only inside folders you allow: set TAVRO_RAG_INGEST_ROOTS in this server's env to a "
      "colon-separated list of absolute folders, or use a client that offers its roots";
  // The refusal quotes the entry as the setting spells it, not a resolved form.
  auto broken = [](const std::string& entry) {
    return "TAVRO_RAG_INGEST_ROOTS names \"" + entry +
           "\", which is not an absolute path to an existing folder: no ingest is allowed until it is mended";
  };
  const ClientRoots offers_docs = [&] { return std::vector<std::string>{docs}; };
  const ClientRoots offers_missing = [&] { return std::vector<std::string>{h + "/gone"}; };
  // The string alternative of the variant carries the reason for a failure; the vector carries the
  // roots.
  const ClientRoots fails = [] { return std::string("the client answered roots/list with an error"); };
  struct Case {
    std::string name;
    std::optional<std::string> setting;
    ClientRoots client;
    std::vector<std::string> folders;  // when allowed
    std::string refusal;               // otherwise
  };
  // The list with empty entries splits at its colons into "", notes, "", docs, "", of which only
  // the two names count. The refused settings are paired with a client that offers docs, which
  // shows that a bad entry does not fall back to the client's roots. A nullptr client becomes an
  // empty std::function, which throws if called.
  const Case cases[] = {
      {"one folder", notes, nullptr, {notes}, ""},
      {"a list with empty entries", ":" + notes + "::" + docs + ":", nullptr, {notes, docs}, ""},
      {"a link to a folder, made canonical", h + "/alias", nullptr, {notes}, ""},
      {"the setting wins over the client", notes, offers_docs, {notes}, ""},
      {"a relative entry refuses all", notes + ":notes", offers_docs, {}, broken("notes")},
      {"a missing folder refuses all", h + "/gone:" + notes, offers_docs, {}, broken(h + "/gone")},
      {"a file refuses all", h + "/file.md", nullptr, {}, broken(h + "/file.md")},
      {"only colons: the client's roots", "::", offers_docs, {docs}, ""},
      {"unset: the client's roots", std::nullopt, offers_docs, {docs}, ""},
      {"a client root that does not exist allows nothing", std::nullopt, offers_missing, {}, none},
      {"the client's failure is why", std::nullopt, fails, {}, "the client answered roots/list with an error"},
      {"no setting, no client roots", std::nullopt, nullptr, {}, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = allowed_folders(c.setting, c.client);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.folders);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

TEST(McpIngestFolders, APathIsJudgedByWhereItLeads) {
  TempDir home;
  const std::string h = std::filesystem::canonical(home.path()).string();
  std::filesystem::create_directories(home.path() / "notes" / "sub");
  std::filesystem::create_directories(home.path() / "notes-old");
  home.write("notes/a.md", "inside");
  home.write("notes-old/c.md", "sibling");
  home.write("secret.md", "outside");
  std::filesystem::create_symlink(home.path() / "secret.md", home.path() / "notes" / "out.md");
  std::filesystem::create_symlink(home.path() / "notes" / "a.md", home.path() / "in.md");
  // A link to itself exists but never resolves, which is a different failure from a missing file.
  std::filesystem::create_symlink(home.path() / "notes" / "loop", home.path() / "notes" / "loop");
  // This link leads to the parent of notes, so notes/up/secret.md is really secret.md, outside,
  // while notes/up/notes/missing.md comes back inside.
  std::filesystem::create_directory_symlink(home.path(), home.path() / "notes" / "up");
  const std::vector<std::string> folders{h + "/notes"};
  const std::string where = " is outside the folders ingest may read (" + h +
                            "/notes): allow its folder in TAVRO_RAG_INGEST_ROOTS or among the client's roots";
  const std::string climbs = " climbs with \"..\": give the file's path without it (ingest reads only inside the "
                             "folders you allow)";
  struct Case {
    std::string path;
    std::string refusal;  // empty: allowed
  };
  // For notes/up/missing.md the part that exists is notes/up, which resolves to the temporary
  // directory itself and so is outside.
  const Case cases[] = {
      {h + "/notes/a.md", ""},
      {h + "/notes/./sub/.//", ""},
      {h + "/in.md", ""},                // a link from outside to a file inside
      {h + "/notes/missing.md", ""},     // judged by the part that exists; reading it then fails
      {h + "/secret.md", where},
      {h + "/notes/out.md", where},      // a link inside to a file outside
      {h + "/notes-old/c.md", where},
      {h + "/notes/loop", where},        // cannot be resolved, so it could lead anywhere
      // Through a link that leads out, a file outside is outside whether it
      // exists or not: the answer tells nothing of what lies there.
      {h + "/notes/up/secret.md", where},
      {h + "/notes/up/missing.md", where},
      {h + "/notes/up/secret.md/x", where},
      {h + "/notes/up/notes/missing.md", ""},
      // Climbing could pass through folders outside and back: whether the
      // path then read would tell what is there.
      {h + "/notes/sub/../a.md", climbs},
      {h + "/notes/../notes-old/c.md", climbs},
      {h + "/notes/new/../../secret.md", climbs},
      {h + "/notes/..", climbs},
      {"../notes/a.md", climbs},
      {h + "/notes/..a/x", ""},  // a name that starts with two dots is a name
  };
  for (const Case& c : cases) {
    auto why = path_outside({c.path}, folders);
    // The message begins with the path as the caller wrote it, before any link is resolved.
    EXPECT_EQ(why.value_or(""), c.refusal.empty() ? "" : c.path + c.refusal) << c.path;
  }
  // The first path outside is named, wherever it stands among the others.
  EXPECT_EQ(path_outside({h + "/notes/a.md", h + "/secret.md", h + "/notes-old/c.md"}, folders),
            h + "/secret.md" + where);
}

}  // namespace
}  // namespace tavro::mcp
