#include "backends/vertex.h"

namespace tavro {

VertexBackend::VertexBackend(RagConfig cfg, HttpAgent agent)
    : cfg_(std::move(cfg)),
      agent_(std::move(agent)),
      token_commands_{{"gcloud", "auth", "print-access-token"}, {"nuv", "token"}} {}

std::expected<std::vector<RawHit>, BackendError> VertexBackend::search(std::string_view,
                                                                       std::uint64_t) const {
  if (!cfg_.vertex_project) {
    return std::unexpected(BackendError::not_configured("set VERTEX_PROJECT (or GOOGLE_CLOUD_PROJECT)"));
  }
  if (!cfg_.vertex_rag_corpus) {
    return std::unexpected(
        BackendError::not_configured("set VERTEX_RAG_CORPUS to a ragCorpora id or name"));
  }
  // The token exchange and retrieveContexts call are not wired in yet.
  return std::unexpected(BackendError::not_configured("Vertex AI search is not available in this build"));
}

std::expected<IngestOutcome, BackendError> VertexBackend::ingest(const Document&) const {
  return std::unexpected(BackendError::ingest_unsupported(std::string(kVertexIngestRefused)));
}

}  // namespace tavro
