// Backends that follow a script, for tests of the fan-out and of the search
// and ingest commands: a fixed answer after an optional delay, an error, or
// an exception; and one that waits until all its peers run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backends/backend.h"
#include "commands/wiring.h"
#include "support/test_support.h"

namespace tavro::testing {

struct Script {
  std::expected<std::vector<RawHit>, BackendError> search = std::vector<RawHit>{};
  std::expected<IngestOutcome, BackendError> ingest = IngestOutcome::Created;
  std::chrono::milliseconds delay{};
  bool throws = false;  // search and ingest throw, as a broken adapter might
};

class FakeBackend : public Backend {
 public:
  FakeBackend(BackendId id, Script script) : id_(id), script_(std::move(script)) {}
  BackendId id() const override { return id_; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override {
    std::this_thread::sleep_for(script_.delay);
    // Each object is searched by one worker and read after it is joined.
    last_query = query;
    last_limit = limit;
    if (script_.throws) throw std::runtime_error("adapter bug");
    return script_.search;
  }
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override {
    if (script_.throws) throw std::runtime_error("adapter bug");
    ingested.push_back(doc.doc_id);
    return script_.ingest;
  }

  std::expected<IngestOutcome, BackendError> compare(const Document& doc) const override {
    compared.push_back(doc.doc_id);
    return script_.ingest;
  }
  void expect(const std::vector<std::string>& doc_ids) const override { expected = doc_ids; }

  mutable std::string last_query;
  mutable std::vector<std::string> compared, expected;  // doc ids, as compare and expect saw them
  mutable std::uint64_t last_limit = 0;
  mutable std::vector<std::string> ingested;  // doc ids, in the order offered

 private:
  BackendId id_;
  Script script_;
};

// Wiring whose factory builds FakeBackends from `scripts` (a backend without
// a script answers with nothing). The fakes, and the configuration they were
// built from, outlive the command so the test can inspect them.
class FakeWiring {
 public:
  explicit FakeWiring(std::map<BackendId, Script> scripts, std::map<std::string, std::string> env = {})
      : scripts_(std::move(scripts)), env_(std::move(env)) {}

  Wiring wiring() {
    return Wiring{fake_env(env_), [this](BackendId id, const RagConfig& cfg) -> std::unique_ptr<Backend> {
                    config = cfg;
                    built.push_back(std::make_unique<FakeBackend>(id, scripts_[id]));
                    return std::make_unique<Borrowed>(*built.back());
                  }};
  }

  RagConfig config;
  std::vector<std::unique_ptr<FakeBackend>> built;

 private:
  // What the command owns and drops: a stand-in for a fake kept here.
  class Borrowed : public Backend {
   public:
    explicit Borrowed(const Backend& inner) : inner_(inner) {}
    BackendId id() const override { return inner_.id(); }
    std::expected<std::vector<RawHit>, BackendError> search(std::string_view q, std::uint64_t n) const override {
      return inner_.search(q, n);
    }
    std::expected<IngestOutcome, BackendError> compare(const Document& doc) const override {
      return inner_.compare(doc);
    }
    void expect(const std::vector<std::string>& doc_ids) const override { inner_.expect(doc_ids); }
    std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override {
      return inner_.ingest(doc);
    }

   private:
    const Backend& inner_;
  };

  std::map<BackendId, Script> scripts_;
  std::map<std::string, std::string> env_;
};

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

}  // namespace tavro::testing
