// The Joplin adapter: the desktop app's local Data API. Search uses Joplin's
// own search; ingest stores a document as the note whose id is the document
// id. Every request carries the API token as a query parameter.
#pragma once

#include "backends/http.h"
#include "config/registry.h"

namespace tavro {

inline constexpr std::string_view kNoJoplinToken =
    "no Joplin API token (set JOPLIN_TOKEN or enable the Joplin Web Clipper service)";

class JoplinBackend final : public Backend {
 public:
  JoplinBackend(RagConfig cfg, HttpAgent agent) : cfg_(std::move(cfg)), agent_(std::move(agent)) {}

  BackendId id() const override { return BackendId::Joplin; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;

  // The compact note object written for `doc`.
  std::string note_json(const Document& doc) const;

 private:
  // A failed exchange as an error; a body that broke off after a good status
  // is a bad answer.
  BackendError failed(HttpFailure failure) const;

  RagConfig cfg_;
  // The agent's connection cache changes with use; the object's settings never do.
  mutable HttpAgent agent_;
};

// One hit per item of a search answer's "items" array.
std::vector<RawHit> parse_joplin_search(simdjson::dom::element answer, std::string_view query);

}  // namespace tavro
