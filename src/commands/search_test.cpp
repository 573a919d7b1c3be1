/*
 * Runs whole searches over fake backends and captured streams, checking which backends get built,
 * what they are asked and the exact text on each stream.
 */
#include "commands/search.h"

#include <gtest/gtest.h>

#include "support/fake_backends.h"

namespace tavro {
namespace {

using B = BackendId;
using testing::FakeWiring;

TEST(Search, DefaultSetConfigurationAndReport) {
  // The setting mixes ", " and ","; both separate names.
  FakeWiring fakes({{B::Joplin, {.search = std::vector<RawHit>{{"j1", "J one", "s1"}, {"j2", "J two", "s2"}}}},
                    {B::Surreal, {.search = std::unexpected(BackendError::unreachable("down"))}},
                    {B::Vertex, {.search = std::vector<RawHit>{{"v1", "V one", "s3"}}}}},
                   {{"TAVRO_RAG_BACKENDS", "vertex, joplin,surreal"}, {"SURREAL_NS", "notes"}});
  Streams s = Streams::capture();
  EXPECT_EQ(run_search("q", {}, 8, false, s, fakes.wiring()), 0);
  ASSERT_EQ(fakes.built.size(), 3u);  // in the order the setting names them
  EXPECT_EQ(fakes.config.surreal_ns, "notes");
  // Hits interleave by rank: j1 and v1, both first in their store, precede j2. The tie goes to
  // joplin although the setting names vertex first.
  EXPECT_EQ(s.captured_out(),
            "[joplin]\tj1\tJ one\ts1\n[vertex]\tv1\tV one\ts3\n[joplin]\tj2\tJ two\ts2\n");
  EXPECT_EQ(s.captured_err(), "warn[surreal]: unreachable: down\n");
}

TEST(Search, ChosenBackendsOverrideTheSettingAndNoHitsIsSaid) {
  FakeWiring fakes({}, {{"TAVRO_RAG_BACKENDS", "vertex"}});
  Streams s = Streams::capture();
  EXPECT_EQ(run_search("meeting notes", {B::Surreal}, 3, false, s, fakes.wiring()), 0);
  ASSERT_EQ(fakes.built.size(), 1u);
  EXPECT_EQ(fakes.built[0]->id(), B::Surreal);
  // The caller's limit reaches the backend unchanged.
  EXPECT_EQ(fakes.built[0]->last_limit, 3u);
  // The notice goes to standard error, so a reader of standard output gets nothing.
  EXPECT_EQ(s.captured_out(), "");
  EXPECT_EQ(s.captured_err(), "no results for \"meeting notes\"\n");
}

}  // namespace
}  // namespace tavro
