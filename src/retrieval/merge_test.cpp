#include "retrieval/merge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "retrieval/fan_out.h"

namespace tavro {
namespace {

using B = BackendId;

std::vector<RawHit> hits(std::string_view prefix, int n) {
  std::vector<RawHit> out;
  for (int i = 0; i < n; ++i) out.push_back({std::string(prefix) + std::to_string(i), "t", "s"});
  return out;
}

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
  ASSERT_EQ(m.hits.size(), 12u);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"joplin:j0", "surreal:s0", "vertex:v0", "joplin:j1",
                                              "surreal:s1", "vertex:v1", "joplin:j2", "vertex:v2",
                                              "joplin:j3", "vertex:v3", "joplin:j4", "vertex:v4"}));
  EXPECT_EQ(m.hits[6].score, 1.0 / 3.0);
  EXPECT_EQ(m.hits[8].score, 0.25);
}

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
  Merged m = merge_rank(std::move(outcomes), 0);
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.warnings, (std::vector<Warning>{{"surreal", "protocol error: "}}));
  EXPECT_TRUE(merge_rank({}, 8).hits.empty());
}

// A backend for fan-out tests: answers after a delay, fails, or throws.
class FakeBackend : public Backend {
 public:
  enum class Mode { Hits, Error, Throw };
  FakeBackend(BackendId id, Mode mode, std::chrono::milliseconds delay = {})
      : id_(id), mode_(mode), delay_(delay) {}
  BackendId id() const override { return id_; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override {
    std::this_thread::sleep_for(delay_);
    if (mode_ == Mode::Throw) throw std::runtime_error("adapter bug");
    if (mode_ == Mode::Error) return std::unexpected(BackendError::not_configured("x"));
    return std::vector<RawHit>{{std::string(query), std::to_string(limit), ""}};
  }
  std::expected<IngestOutcome, BackendError> ingest(const Document&) const override {
    return IngestOutcome::Created;
  }

 private:
  BackendId id_;
  Mode mode_;
  std::chrono::milliseconds delay_;
};

TEST(FanOut, SortsByIdentityAndDropsAbnormalWorkers) {
  using M = FakeBackend::Mode;
  FakeBackend vertex(B::Vertex, M::Hits), joplin1(B::Joplin, M::Hits, std::chrono::milliseconds(30)),
      broken(B::Surreal, M::Throw), joplin2(B::Joplin, M::Error);
  auto got = fan_out_search({&vertex, &joplin1, &broken, &joplin2}, "q", 8);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].first, B::Joplin);
  EXPECT_EQ((*got)[0].second->at(0).title, "8");  // the limit reaches every backend
  EXPECT_EQ((*got)[1].first, B::Joplin);
  EXPECT_FALSE((*got)[1].second.has_value());  // selection order among equal identities
  EXPECT_EQ((*got)[2].first, B::Vertex);
  EXPECT_TRUE(fan_out_search({}, "q", 8)->empty());
}

// Each search waits until every backend has started: only workers that run at
// the same time can all get through.
class RendezvousBackend : public Backend {
 public:
  RendezvousBackend(BackendId id, int expected, std::mutex& m, std::condition_variable& cv, int& arrived)
      : id_(id), expected_(expected), m_(m), cv_(cv), arrived_(arrived) {}
  BackendId id() const override { return id_; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view, std::uint64_t) const override {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    bool all = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ == expected_; });
    if (!all) return std::unexpected(BackendError::unreachable("ran alone"));
    return std::vector<RawHit>{};
  }
  std::expected<IngestOutcome, BackendError> ingest(const Document&) const override {
    return IngestOutcome::Created;
  }

 private:
  BackendId id_;
  int expected_;
  std::mutex& m_;
  std::condition_variable& cv_;
  int& arrived_;
};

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
