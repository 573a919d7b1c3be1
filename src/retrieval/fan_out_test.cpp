#include "retrieval/fan_out.h"

#include <gtest/gtest.h>

#include "support/fake_backends.h"

namespace tavro {
namespace {

using B = BackendId;
using testing::FakeBackend;
using testing::RendezvousBackend;
using testing::Script;

TEST(FanOut, SortsByIdentityAndDropsAbnormalWorkers) {
  FakeBackend vertex(B::Vertex, {}), joplin1(B::Joplin, {.delay = std::chrono::milliseconds(30)}),
      broken(B::Surreal, {.throws = true}),
      joplin2(B::Joplin, {.search = std::unexpected(BackendError::not_configured("x"))});
  auto got = fan_out_search({&vertex, &joplin1, &broken, &joplin2}, "q", 8);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].first, B::Joplin);
  EXPECT_TRUE((*got)[0].second.has_value());
  EXPECT_EQ((*got)[1].first, B::Joplin);
  EXPECT_FALSE((*got)[1].second.has_value());  // selection order among equal identities
  EXPECT_EQ((*got)[2].first, B::Vertex);
  for (const FakeBackend* b : {&vertex, &joplin1, &joplin2}) {
    EXPECT_EQ(b->last_query, "q");
    EXPECT_EQ(b->last_limit, 8u);  // the limit reaches every backend
  }
  EXPECT_TRUE(fan_out_search({}, "q", 8)->empty());
}

TEST(FanOut, BackendsRunAtTheSameTime) {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  RendezvousBackend a(B::Joplin, 3, m, cv, arrived), b(B::Surreal, 3, m, cv, arrived),
      c(B::Vertex, 3, m, cv, arrived);
  auto got = fan_out_search({&a, &b, &c}, "q", 1);
  ASSERT_EQ(got->size(), 3u);
  for (const auto& [id, result] : *got) EXPECT_TRUE(result.has_value()) << id.name();
}

}  // namespace
}  // namespace tavro
