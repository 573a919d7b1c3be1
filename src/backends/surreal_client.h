// How the SurrealDB adapter talks to its server: one SQL text posted to
// /sql per exchange, with the settings checked before anything is sent and
// the password masked in whatever comes back; the server's dialect learnt
// from its answers, and a text that names a record sent in that dialect.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/json_read.h"
#include "backends/surreal_dialect.h"
#include "config/config.h"

namespace tavro {

class SurrealClient {
 public:
  // `memory` keeps the server's dialect beyond this object; without one the
  // object keeps it for itself.
  SurrealClient(RagConfig cfg, HttpAgent agent, std::shared_ptr<SurrealDialectMemory> memory)
      : cfg_(std::move(cfg)),
        agent_(std::move(agent)),
        memory_(memory ? std::move(memory) : std::make_shared<SurrealDialectMemory>()) {}

  // Posts one SQL text; the parsed answer lands in `doc`. A server that
  // names its line in an answer's header teaches the dialect. When `tried`
  // names the dialect the text is written in, `refused` is set when the
  // server refused it for speaking the other one.
  std::expected<void, BackendError> sql(std::string_view text, JsonDoc& doc,
                                        SurrealDialect tried = SurrealDialect::Unknown,
                                        bool* refused = nullptr) const;
  // Posts a text that names a record, written by `text` for a dialect: the
  // one the server is known to speak, else the 2.x one. A 3.x server
  // refuses that for the renamed function, which teaches the dialect, and
  // is sent its own text at once.
  std::expected<void, BackendError> record_sql(const std::function<std::string(SurrealDialect)>& text,
                                               JsonDoc& doc) const;
  // Posts a text whose answer only says whether its statements worked.
  std::expected<void, BackendError> execute(std::string_view text) const;
  // A statement failure with the password masked, alone or as the Basic
  // credentials it was sent in.
  BackendError protect(BackendError error) const;

  // The dialect the server is known to speak, and learning it.
  SurrealDialect dialect() const { return memory_->dialect(cfg_.surreal_url); }
  void learn(SurrealDialect dialect) const { memory_->learn(cfg_.surreal_url, dialect); }

 private:
  // The password, the Basic credentials it was sent in, and the same for a
  // password in the URL's user part; empty where absent.
  std::array<std::string, 4> secrets() const;

  RagConfig cfg_;
  // The agent's connection cache changes with use; the object's settings never do.
  mutable HttpAgent agent_;
  std::shared_ptr<SurrealDialectMemory> memory_;
};

}  // namespace tavro
