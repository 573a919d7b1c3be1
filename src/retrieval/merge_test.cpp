/*
 * Feeds hand-built outcomes to merge_rank and checks the order, scores and warnings that come
 * back. A score depends only on a hit's place in its own store's list, so equal places tie across
 * stores, and most expectations turn on how such ties are broken. The outcomes are moved into the
 * call, so each merge gets a freshly built list.
 */
#include "retrieval/merge.h"

#include <gtest/gtest.h>

#include "retrieval/fan_out.h"

namespace tavro {
namespace {

using B = BackendId;

// Ids count up from 0 in rank order: hits("j", 3) gives j0, j1, j2, so an id shows the place its
// hit came from.
std::vector<RawHit> hits(std::string_view prefix, int n) {
  std::vector<RawHit> out;
  for (int i = 0; i < n; ++i) out.push_back({std::string(prefix) + std::to_string(i), "t", "s"});
  return out;
}

// The store's name goes before the id so that equal ids from different stores can be told apart.
std::vector<std::string> ids(const Merged& m) {
  std::vector<std::string> out;
  for (const Hit& h : m.hits) out.push_back(std::string(h.backend) + ":" + h.id);
  return out;
}

TEST(Merge, WorkedExample) {
  std::vector<SearchOutcome> outcomes;
  outcomes.emplace_back(B::Joplin, std::vector<RawHit>{{"J1", "", ""}, {"J2", "", ""}, {"J3", "", ""}});
  outcomes.emplace_back(B::Surreal, std::unexpected(BackendError::unreachable("down")));
  outcomes.emplace_back(B::Vertex, std::vector<RawHit>{{"V1", "", ""}});
  // A limit of 2 cuts J3. J1 and V1 both score 1/1 and are ordered by store name, then J2 follows
  // with 1/2.
  Merged m = merge_rank(std::move(outcomes), 2);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"joplin:J1", "vertex:V1", "joplin:J2"}));
  EXPECT_EQ(m.hits[0].score, 1.0);
  EXPECT_EQ(m.hits[2].score, 0.5);
  EXPECT_EQ(m.warnings, (std::vector<Warning>{{"surreal", "unreachable: down"}}));
}

TEST(Merge, InterleavesByRankAndKeepsLimitPerBackend) {
  std::vector<SearchOutcome> outcomes;
  outcomes.emplace_back(B::Joplin, hits("j", 10));
  outcomes.emplace_back(B::Surreal, hits("s", 2));
  outcomes.emplace_back(B::Vertex, hits("v", 10));
  Merged m = merge_rank(std::move(outcomes), 5);
  // The limit applies to each store, not to the merged list: 5 from Joplin, both of Surreal's 2,
  // and 5 from Vertex.
  ASSERT_EQ(m.hits.size(), 12u);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"joplin:j0", "surreal:s0", "vertex:v0", "joplin:j1",
                                              "surreal:s1", "vertex:v1", "joplin:j2", "vertex:v2",
                                              "joplin:j3", "vertex:v3", "joplin:j4", "vertex:v4"}));
  // Index 6 is j2, at place 2 counted from 0, hence 1/(2+1); index 8 is j3, hence 1/4.
  EXPECT_EQ(m.hits[6].score, 1.0 / 3.0);
  EXPECT_EQ(m.hits[8].score, 0.25);
}

// Here b and a both score 1.0 in the same store, so the id decides. The two x hits tie on score,
// store and id, and only the stable sort keeps them in outcome order.
TEST(Merge, SameBackendTwiceOrdersByIdThenSelection) {
  std::vector<SearchOutcome> outcomes;
  outcomes.emplace_back(B::Joplin, std::vector<RawHit>{{"b", "first", ""}, {"x", "", ""}});
  outcomes.emplace_back(B::Joplin, std::vector<RawHit>{{"a", "", ""}, {"x", "second", ""}});
  Merged m = merge_rank(std::move(outcomes), 8);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"joplin:a", "joplin:b", "joplin:x", "joplin:x"}));
  EXPECT_EQ(m.hits[2].title, "");
  EXPECT_EQ(m.hits[3].title, "second");
}

TEST(Merge, LimitZeroDropsHitsButKeepsWarnings) {
  std::vector<SearchOutcome> outcomes;
  outcomes.emplace_back(B::Joplin, hits("j", 3));
  outcomes.emplace_back(B::Surreal, std::unexpected(BackendError::protocol("")));
  // A failed outcome is recorded before the limit is looked at, so its warning survives a limit of
  // 0.
  Merged m = merge_rank(std::move(outcomes), 0);
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.warnings, (std::vector<Warning>{{"surreal", "protocol error: "}}));
  EXPECT_TRUE(merge_rank({}, 8).hits.empty());
}

// One hit per document: a copy held by several stores keeps its best rank's
// score, title and snippet, and names every store; at equal scores Joplin's
// hits come after the others'. A notice travels beside the hits.
TEST(Merge, OnePerDocumentNamesEveryStoreThatHoldsIt) {
  std::vector<SearchOutcome> outcomes;
  outcomes.emplace_back(B::Joplin, std::vector<RawHit>{{"a", "joplin a", "ja"}, {"b", "", ""}, {"c", "joplin c", ""}});
  outcomes.emplace_back(B::Surreal,
                        std::vector<RawHit>{{"c", "surreal c", "sc"}, {"a", "surreal a", ""}, {"d", "", ""}},
                        BackendError::protocol("2 entries left out"));
  outcomes.emplace_back(B::Vertex, std::vector<RawHit>{{"e", "", ""}, {"a", "", ""}});
  Merged m = merge_rank(std::move(outcomes), 8, Listing::OnePerDocument);
  // At score 1 come surreal c, vertex e, then joplin a. At 1/2 the surreal and vertex copies of a
  // fold into joplin a, leaving b. At 1/3 d stays and joplin c folds into surreal c.
  EXPECT_EQ(ids(m), (std::vector<std::string>{"surreal:c", "vertex:e", "joplin:a", "joplin:b", "surreal:d"}));
  std::vector<std::vector<std::string_view>> stores;
  for (const Hit& h : m.hits) stores.push_back(h.backends);
  // For c the Surreal copy was met first, yet joplin is listed first, because the names are sorted
  // after folding.
  EXPECT_EQ(stores, (std::vector<std::vector<std::string_view>>{
                        {"joplin", "surreal"}, {"vertex"}, {"joplin", "surreal", "vertex"}, {"joplin"}, {"surreal"}}));
  EXPECT_EQ(m.hits[0].title, "surreal c");
  EXPECT_EQ(m.hits[0].snippet, "sc");
  EXPECT_EQ(m.hits[0].score, 1.0);
  EXPECT_EQ(m.hits[2].title, "joplin a");
  // Folding does not renumber: d is fifth in the list but keeps the 1/3 of its third place in
  // Surreal.
  EXPECT_EQ(m.hits[4].score, 1.0 / 3.0);
  EXPECT_EQ(m.warnings, (std::vector<Warning>{{"surreal", "protocol error: 2 entries left out"}}));

  // A document a store lists twice takes one of its `limit` places.
  std::vector<SearchOutcome> repeated;
  repeated.emplace_back(B::Joplin, std::vector<RawHit>{{"x", "", ""}, {"x", "", ""}, {"x", "", ""}, {"y", "", ""}});
  // The repeats of x are passed over without using up a place, so y becomes second with 1/2.
  // Counting them would fill the limit of 2 with x alone.
  Merged once = merge_rank(std::move(repeated), 2, Listing::OnePerDocument);
  EXPECT_EQ(ids(once), (std::vector<std::string>{"joplin:x", "joplin:y"}));
  EXPECT_EQ(once.hits[1].score, 0.5);

  // Every finding, as the phrase mode lists them: nothing folded, no names.
  std::vector<SearchOutcome> again;
  again.emplace_back(B::Joplin, std::vector<RawHit>{{"a", "", ""}});
  again.emplace_back(B::Surreal, std::vector<RawHit>{{"a", "", ""}});
  Merged every = merge_rank(std::move(again), 8);
  // Both copies score 1.0, and in this listing the store name alone breaks the tie, so Joplin
  // leads here.
  EXPECT_EQ(ids(every), (std::vector<std::string>{"joplin:a", "surreal:a"}));
  EXPECT_TRUE(every.hits[0].backends.empty());
}

}  // namespace
}  // namespace tavro
