// The Joplin adapter: the desktop app's local Data API. Search uses Joplin's
// own search (its finds ranked anew by BM25 in the words mode); ingest stores
// a document as the note whose id is the document id. Every request carries
// the API token as a query parameter.
#pragma once

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/json_read.h"
#include "config/config.h"

namespace tavro {

inline constexpr std::string_view kNoJoplinToken =
    "no Joplin API token (set JOPLIN_TOKEN or enable the Joplin Web Clipper service)";

class JoplinBackend final : public Backend {
 public:
  JoplinBackend(RagConfig cfg, HttpAgent agent) : cfg_(std::move(cfg)), agent_(std::move(agent)) {}

  BackendId id() const override { return BackendId::Joplin; }
  std::expected<std::vector<RawHit>, BackendError> search(std::string_view query,
                                                          std::uint64_t limit) const override;
  // In the words mode, items of Joplin's answers that are no notes (no id)
  // are left out and counted in the notice.
  std::expected<SearchHits, BackendError> search_hits(std::string_view query, std::uint64_t limit) const override;
  std::expected<IngestOutcome, BackendError> ingest(const Document& doc) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  // The compact note object written for `doc`.
  std::string note_json(const Document& doc) const;

 private:
  // The exchange's answer in `doc`, or its error with the token masked.
  std::expected<void, BackendError> answer(std::expected<HttpResponse, HttpFailure> exchange, JsonDoc& doc) const;
  BackendError failed(HttpFailure failure) const;
  // Joplin's search for `text` (its query syntax), asking for id, title and
  // body of at most `limit` notes (no more than one page).
  HttpRequest search_request(std::string_view text, std::uint64_t limit) const;
  // The words mode's search: Joplin finds the notes holding any of `words`
  // (as query_words gives them) and BM25 ranks them.
  std::expected<SearchHits, BackendError> search_words(const std::vector<std::string>& words,
                                                       std::uint64_t limit) const;

  RagConfig cfg_;
  // The agent's connection cache changes with use; the object's settings never do.
  mutable HttpAgent agent_;
};

// One hit per item of a search answer's "items" array, for as many items as
// a search for `limit` asks Joplin for (the rest are left unread), or "bad
// JSON from Joplin: …" when what it reads is not JSON. Snippets show where
// `query` occurs.
std::expected<std::vector<RawHit>, BackendError> parse_joplin_search(JsonDoc& answer, std::string_view query,
                                                                     std::uint64_t limit);

// The "body" of a stored note as an ingest looks it up (nothing when it is
// absent or not a string), or "bad JSON from Joplin: …".
std::expected<std::optional<std::string_view>, BackendError> joplin_note_body(JsonDoc& answer);

}  // namespace tavro
