/*
 * Feeds invented environments and settings texts to the configuration code and compares what comes
 * out, with each expected value written out literally. Plain variables are passed through fake_env
 * as a map, so a key left out stands for an unset variable. The tests for the Joplin token file
 * also need a real folder: they fill a TempDir first and then pass its path as HOME, because
 * from_env looks for the file during the call.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/test_support.h"

namespace tavro {
namespace {

using testing::fake_env;
using testing::TempDir;

// The value is compared exactly, so "Words" and " words" are errors here, although
// BackendId::parse trims and lowercases backend names.
TEST(Config, MatchSetting) {
  struct Case {
    std::optional<std::string> value;
    std::expected<MatchMode, std::string> want;
  };
  // The last row shows how a rejected value is quoted: the newline turns into a backslash and an
  // n, and the byte 0xff into U+FFFD, which keeps the message valid text on one line.
  const Case cases[] = {
      {std::nullopt, MatchMode::Phrase},
      {"", MatchMode::Phrase},
      {"phrase", MatchMode::Phrase},
      {"words", MatchMode::Words},
      {"Words", std::unexpected("TAVRO_RAG_MATCH must be phrase or words, not \"Words\"")},
      {" words", std::unexpected("TAVRO_RAG_MATCH must be phrase or words, not \" words\"")},
      {"w\nx\xff", std::unexpected("TAVRO_RAG_MATCH must be phrase or words, not \"w\\nx\uFFFD\"")},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    // The key is added just for a set value, so unset and set-but-empty stay two separate cases.
    if (c.value) vars["TAVRO_RAG_MATCH"] = *c.value;
    EXPECT_EQ(match_setting(fake_env(vars)), c.want) << c.value.value_or("(unset)");
  }
}

// HOME is missing too, so there is no settings file to take a token from and joplin_token has to
// stay absent.
TEST(Config, DefaultsWithEmptyEnvironment) {
  RagConfig c = RagConfig::from_env(fake_env({}));
  EXPECT_EQ(c.joplin_url, "http://127.0.0.1:41184");
  EXPECT_EQ(c.surreal_url, "http://127.0.0.1:9473");
  EXPECT_EQ(c.surreal_ns, "rag");
  EXPECT_EQ(c.surreal_db, "rag");
  EXPECT_EQ(c.surreal_table, "doc_node");
  EXPECT_EQ(c.vertex_location, "us-central1");
  EXPECT_FALSE(c.joplin_token || c.joplin_notebook_id || c.surreal_user || c.surreal_pass ||
               c.vertex_project || c.vertex_rag_corpus);
}

TEST(Config, VariablesAndPrecedence) {
  EXPECT_EQ(RagConfig::from_env(fake_env({{"JOPLIN_PORT", "5000"}})).joplin_url, "http://127.0.0.1:5000");
  // from_env does not fail on a port that is no number; the text goes into the URL as it stands.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"JOPLIN_PORT", "abc"}})).joplin_url, "http://127.0.0.1:abc");
  // JOPLIN_URL replaces the whole URL, port included, and keeps its trailing slash.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"JOPLIN_PORT", "5000"}, {"JOPLIN_URL", "http://h/"}})).joplin_url,
            "http://h/");
  // An empty JOPLIN_URL counts as absent, so the port decides again.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"JOPLIN_PORT", "5000"}, {"JOPLIN_URL", ""}})).joplin_url,
            "http://127.0.0.1:5000");
  // One space is not empty, and values are not trimmed, so it replaces the default.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"SURREAL_NS", " "}})).surreal_ns, " ");
  EXPECT_EQ(RagConfig::from_env(fake_env({{"SURREAL_DB", "\xff"}})).surreal_db, "rag");  // not UTF-8: absent
  // Precedence works on usable values: an empty VERTEX_PROJECT gives way to GOOGLE_CLOUD_PROJECT,
  // while a non-empty one wins below.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"VERTEX_PROJECT", ""}, {"GOOGLE_CLOUD_PROJECT", "g"}})).vertex_project,
            "g");
  EXPECT_EQ(RagConfig::from_env(fake_env({{"VERTEX_PROJECT", "v"}, {"GOOGLE_CLOUD_PROJECT", "g"}})).vertex_project,
            "v");
  // A user without a password is kept as it is; from_env does not reject half of the pair.
  RagConfig user_only = RagConfig::from_env(fake_env({{"SURREAL_USER", "root"}}));
  EXPECT_EQ(user_only.surreal_user, "root");
  EXPECT_FALSE(user_only.surreal_pass);

  // The values differ from the defaults and from each other, so a field filled from the wrong
  // variable would show up.
  RagConfig all = RagConfig::from_env(fake_env({
      {"JOPLIN_TOKEN", "tok"}, {"JOPLIN_NOTEBOOK_ID", "nb"}, {"SURREAL_URL", "http://s"},
      {"SURREAL_TABLE", "t"}, {"SURREAL_PASS", "p"}, {"VERTEX_LOCATION", "europe-west4"},
      {"VERTEX_RAG_CORPUS", "c"},
  }));
  EXPECT_EQ(all.joplin_token, "tok");
  EXPECT_EQ(all.joplin_notebook_id, "nb");
  EXPECT_EQ(all.surreal_url, "http://s");
  EXPECT_EQ(all.surreal_table, "t");
  EXPECT_EQ(all.surreal_pass, "p");
  EXPECT_EQ(all.vertex_location, "europe-west4");
  EXPECT_EQ(all.vertex_rag_corpus, "c");
}

TEST(Config, TokenFromSettingsText) {
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"({"api.token": "abc", "api.port": 41184})", "abc"},
      {" \n{\"api.token\":\"a\\u0062\\\"c\"}\n ", "ab\"c"},
      {R"({"api": {"token": "abc"}})", std::nullopt},  // nested layout does not count
      {R"({"api.token": 42})", std::nullopt},
      {R"({"api.token": null})", std::nullopt},
      {R"({"api.token": ""})", std::nullopt},
      {R"({"api.token": "abc"} trailing)", std::nullopt},
      {R"(["api.token"])", std::nullopt},
      {"{\"api.token\": \"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(joplin_token_from_settings(c.text), c.token) << c.text;
}

TEST(Config, TokenFromSettingsFileUnderHome) {
  TempDir home;
  home.write(".config/joplin-desktop/settings.json", R"({"api.token":"from-file"})");
  std::string dir = home.path().string();
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", dir}})).joplin_token, "from-file");
  // A trailing slash on HOME must still lead to the same file.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", dir + "/"}})).joplin_token, "from-file");
  // An empty JOPLIN_TOKEN falls through to the file; a set one wins.
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", dir}, {"JOPLIN_TOKEN", ""}})).joplin_token, "from-file");
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", dir}, {"JOPLIN_TOKEN", "env"}})).joplin_token, "env");
  EXPECT_FALSE(RagConfig::from_env(fake_env({})).joplin_token);  // HOME unset: no file at all
  // A folder that does not exist means no token, not a failure.
  EXPECT_FALSE(RagConfig::from_env(fake_env({{"HOME", dir + "/missing"}})).joplin_token);
}

TEST(Config, SettingsFileThatIsNoRegularFileGivesNoToken) {
  // Each case puts something other than a small regular file where the
  // settings file belongs; every one must end at once, without a token.
  struct Case {
    std::string name;
    // Receives the full path of settings.json, whose parent folder already exists by then.
    std::function<void(const std::filesystem::path&)> make;
  };
  // Opening a fifo for reading normally blocks until a writer comes, and /dev/zero never ends, so
  // a reader that just opened and read the path would hang the test instead of failing it.
  const Case cases[] = {
      {"folder", [](const auto& p) { std::filesystem::create_directories(p); }},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"link to a folder", [](const auto& p) { std::filesystem::create_directory_symlink("/", p); }},
      {"over 1 MiB",
       [](const auto& p) {
         // The JSON is well formed and holds a good token, so size is the one reason to refuse it:
         // the padding alone is 1 MiB and the text around it goes over.
         std::ofstream(p) << R"({"api.token":"big","pad":")" << std::string(1024 * 1024, 'x') << "\"}";
       }},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since the path must be free before make puts its own kind of
    // entry there.
    TempDir home;
    auto dir = home.path() / ".config/joplin-desktop";
    std::filesystem::create_directories(dir);
    c.make(dir / "settings.json");
    EXPECT_FALSE(RagConfig::from_env(fake_env({{"HOME", home.path().string()}})).joplin_token) << c.name;
  }
  // A link to a good regular file is still read, and a file just under the
  // bound too.
  TempDir home;
  auto real = home.write("real.json", R"({"api.token":"linked"})");
  std::filesystem::create_directories(home.path() / ".config/joplin-desktop");
  std::filesystem::create_symlink(real, home.path() / ".config/joplin-desktop/settings.json");
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", home.path().string()}})).joplin_token, "linked");
  TempDir big;
  std::string text = R"({"api.token":"big","pad":")";
  // Pads to exactly 1 MiB: the opening text has 26 bytes and the closing quote and brace 2, so
  // 1048576 - 26 - 2 = 1048548 letters are added. A file of exactly that size is still read.
  text += std::string(1024 * 1024 - text.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), 1024u * 1024u);
  big.write(".config/joplin-desktop/settings.json", text);
  EXPECT_EQ(RagConfig::from_env(fake_env({{"HOME", big.path().string()}})).joplin_token, "big");
}

// Where the local index lives.
TEST(Config, LocalIndexPath) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
  };
  // A relative XDG_DATA_HOME is ignored in favour of HOME, but a relative TAVRO_RAG_INDEX is taken
  // as written. With an empty environment there is no path at all.
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/tavro-rag/index.sqlite"},
      {{{"HOME", "/home/u/"}}, "/home/u/.local/share/tavro-rag/index.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/tavro-rag/index.sqlite"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}}, "/home/u/.local/share/tavro-rag/index.sqlite"},
      {{{"HOME", "/home/u"}, {"TAVRO_RAG_INDEX", "my.sqlite"}}, "my.sqlite"},
      // A name that is no UTF-8 is still the file asked for.
      {{{"HOME", "/home/u"}, {"TAVRO_RAG_INDEX", "/x/\xff.sqlite"}}, "/x/\xff.sqlite"},
      {{{"HOME", "/home/u"}, {"TAVRO_RAG_INDEX", ""}}, "/home/u/.local/share/tavro-rag/index.sqlite"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RagConfig::from_env(fake_env(c.env)).local_index, c.path);
}

}  // namespace
}  // namespace tavro
