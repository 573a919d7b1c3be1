/*
 * Runs fan_out_search against fake backends and checks the order of the outcomes, the conversion
 * of exceptions into errors, and which thread asks which backend. The backends are locals passed
 * by pointer, which works because the fan-out joins its workers before it returns. That join also
 * lets the tests read what a backend recorded without taking a lock.
 */
#include "retrieval/fan_out.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_backends.h"

namespace tavro {
namespace {

using B = BackendId;
using testing::FakeBackend;
using testing::RendezvousBackend;
using testing::Script;

// The input order is vertex, joplin1, broken, joplin2, so the sort has to move vertex from first
// to last. The two Joplin entries compare equal and must keep their input order, even though
// joplin1 is given a delay: slots are filled by input position, not by time of completion.
TEST(FanOut, SortsByIdentityAndTurnsAbnormalWorkersIntoWarnings) {
  FakeBackend vertex(B::Vertex, {}), joplin1(B::Joplin, {.delay = std::chrono::milliseconds(30)}),
      broken(B::Surreal, {.throws = true}),
      joplin2(B::Joplin, {.search = std::unexpected(BackendError::not_configured("x"))});
  auto got = fan_out_search({&vertex, &joplin1, &broken, &joplin2}, "q", 8);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].id, B::Joplin);
  EXPECT_TRUE((*got)[0].result.has_value());
  EXPECT_EQ((*got)[1].id, B::Joplin);
  EXPECT_FALSE((*got)[1].result.has_value());  // selection order among equal identities
  EXPECT_EQ((*got)[2].id, B::Surreal);  // a worker that threw still has its say
  // The text is built in two layers: the caught exception becomes the message "search failed:
  // adapter bug", and display() puts the prefix of the Protocol kind before it.
  EXPECT_EQ((*got)[2].result.error().display(), "protocol error: search failed: adapter bug");
  EXPECT_EQ((*got)[3].id, B::Vertex);
  for (const FakeBackend* b : {&vertex, &joplin1, &joplin2}) {
    EXPECT_EQ(b->last_query, "q");
    EXPECT_EQ(b->last_limit, 8u);  // the limit reaches every backend
  }
  // With no backends there is no slot 0 to fill, and the answer is a success holding an empty
  // list.
  EXPECT_TRUE(fan_out_search({}, "q", 8)->empty());
}

// Whatever a worker throws, its backend ends in a warning that says what.
TEST(FanOut, EveryKindOfThrowBecomesAWarning) {
  // Only search() is overridden, so the fault reaches the fan-out through the base class's
  // search_hits().
  struct Thrower : Backend {
    std::function<void()> fault;
    BackendId id() const override { return B::Surreal; }
    std::expected<std::vector<RawHit>, BackendError> search(std::string_view, std::uint64_t) const override {
      fault();
      return std::vector<RawHit>{};
    }
    std::expected<IngestOutcome, BackendError> ingest(const Document&) const override {
      return IngestOutcome::Created;
    }
  };
  struct Case {
    std::function<void()> fault;
    std::string warning;
  };
  // The cases cover a standard exception with a text of its own, a length error whose text is
  // libstdc++'s wording, a message with a byte that is invalid in UTF-8 and comes back as U+FFFD,
  // and a thrown int, which has no message at all.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "protocol error: search failed: out of memory"},
      {[] { std::string().reserve(std::string::npos); }, "protocol error: search failed: basic_string::_M_create"},
      {[] { throw std::runtime_error("bad \xff byte"); }, "protocol error: search failed: bad \ufffd byte"},
      {[] { throw 42; }, "protocol error: search failed: unknown error"},
  };
  // Alone on the calling thread or beside a worker: the same warnings
  // either way.
  for (const Case& c : cases) {
    Thrower t;
    t.fault = c.fault;
    // The one-element list uses only the calling thread. In the two-element list the same object
    // is searched from two threads at once, which works because the faults share no state.
    for (auto backends : {std::vector<const Backend*>{&t}, std::vector<const Backend*>{&t, &t}}) {
      auto got = fan_out_search(backends, "q", 8);
      ASSERT_EQ(got->size(), backends.size());
      for (const auto& outcome : *got) {
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error().display(), c.warning);
      }
    }
  }
}

TEST(FanOut, TheFirstBackendIsAskedOnTheCallingThreadTheOthersOnWorkers) {
  struct Where : Backend {
    BackendId which;
    // Mutable because search() is const. One thread writes it in each fan-out, and the test reads
    // it after the join.
    mutable std::thread::id seen;
    explicit Where(BackendId id) : which(id) {}
    BackendId id() const override { return which; }
    std::expected<std::vector<RawHit>, BackendError> search(std::string_view, std::uint64_t) const override {
      seen = std::this_thread::get_id();
      return std::vector<RawHit>{};
    }
    std::expected<IngestOutcome, BackendError> ingest(const Document&) const override {
      return IngestOutcome::Created;
    }
  } first(B::Surreal), second(B::Joplin), third(B::Vertex);
  ASSERT_TRUE(fan_out_search({&first}, "q", 8).has_value());
  EXPECT_EQ(first.seen, std::this_thread::get_id());
  auto got = fan_out_search({&first, &second, &third}, "q", 8);
  ASSERT_EQ(got->size(), 3u);
  // Surreal was passed first and Joplin second, so the sort swaps their outcomes, while the thread
  // was chosen by input position.
  EXPECT_EQ((*got)[0].id, B::Joplin);  // sorted by backend, whoever asked
  EXPECT_EQ(first.seen, std::this_thread::get_id());
  EXPECT_NE(second.seen, std::this_thread::get_id());
  EXPECT_NE(third.seen, std::this_thread::get_id());
  // A thread id may be reused once its thread is joined, but joining starts only after all workers
  // exist, so these two must differ.
  EXPECT_NE(second.seen, third.seen);
}

// The three backends share one mutex, condition variable and counter, and each is given the count
// 3. They can meet only if the calling thread and both workers are searching at the same time.
TEST(FanOut, BackendsRunAtTheSameTime) {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  RendezvousBackend a(B::Joplin, 3, m, cv, arrived), b(B::Surreal, 3, m, cv, arrived),
      c(B::Vertex, 3, m, cv, arrived);
  auto got = fan_out_search({&a, &b, &c}, "q", 1);
  ASSERT_EQ(got->size(), 3u);
  for (const auto& o : *got) EXPECT_TRUE(o.result.has_value()) << o.id.name();
}

}  // namespace
}  // namespace tavro
