// The Vertex AI RAG Engine adapter: search only, through retrieveContexts,
// authorised with an access token printed by a local token command.
#pragma once

#include <string>
#include <vector>

#include "backends/http.h"
#include "config/registry.h"

namespace tavro {

inline constexpr std::string_view kVertexIngestRefused =
    "Vertex RAG ingest requires the GCS import pipeline (loomfeed); use --joplin/--surreal here";

class VertexBackend final : public Backend {
 public:
  VertexBackend(RagConfig cfg, HttpAgent agent);

  BackendId id() const override { return BackendId::Vertex; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;

  const std::vector<std::vector<std::string>>& token_commands() const { return token_commands_; }

 private:
  RagConfig cfg_;
  mutable HttpAgent agent_;
  std::vector<std::vector<std::string>> token_commands_;
};

}  // namespace tavro
