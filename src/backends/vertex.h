// The Vertex AI RAG Engine adapter: search only, through retrieveContexts,
// authorised with an access token printed by a local token command.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/json_read.h"
#include "config/config.h"

namespace tavro {

// The host of the regional Vertex AI API endpoints is "{region}" followed by this.
inline constexpr std::string_view kVertexHostSuffix = "-aiplatform.googleapis.com";

// The largest number of contexts one request can ask for: topK is an int32.
inline constexpr std::uint64_t kVertexMaxTopK = 2147483647;

// A token command still running after this is stopped: a hung helper must
// not hold the whole search.
inline constexpr std::chrono::milliseconds kTokenCommandTimeLimit{30000};

inline constexpr std::string_view kVertexFetchRefused =
    "Vertex RAG contexts come whole from search only; there is no stored document to fetch";

class VertexBackend final : public Backend {
 public:
  VertexBackend(RagConfig cfg, HttpAgent agent);

  // Tests only: sends the request to `base_url` (scheme and host) in place of
  // the regional endpoint. No setting reaches this.
  VertexBackend(RagConfig cfg, HttpAgent agent, std::string base_url);

  BackendId id() const override { return BackendId::Vertex; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  const std::vector<std::vector<std::string>>& token_commands() const { return token_commands_; }

  // How long one token command may run before it is stopped and counts as
  // failed (tests shorten it).
  void set_token_time_limit(std::chrono::milliseconds limit) { token_time_limit_ = limit; }

  // The pieces of the request, exposed for tests.
  std::string url() const;
  std::string corpus_name() const;
  std::string request_body(std::string_view query, std::uint64_t limit) const;

 private:
  std::expected<std::string, BackendError> access_token() const;

  RagConfig cfg_;
  mutable HttpAgent agent_;
  std::vector<std::vector<std::string>> token_commands_;
  std::optional<std::string> base_url_;
  std::chrono::milliseconds token_time_limit_ = kTokenCommandTimeLimit;
};

// One hit per element of the answer's "contexts"."contexts" array, for as
// many as a search for `limit` asks for (the rest are left unread), or "bad
// JSON from Vertex: …" when what it reads is not JSON.
std::expected<std::vector<RawHit>, BackendError> parse_vertex_contexts(JsonDoc& answer, std::string_view query,
                                                                       std::uint64_t limit);

}  // namespace tavro
