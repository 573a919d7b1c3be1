// The Joplin adapter: the desktop app's local Data API. Search uses Joplin's
// own search (its finds ranked anew by BM25 in the words mode); ingest stores
// a document as the note whose id is the document id. Every request carries
// the API token as a query parameter.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "backends/backend.h"
#include "backends/http.h"
#include "backends/json_read.h"
#include "config/config.h"
#include "text/sha256.h"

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
  std::expected<IngestOutcome, BackendError> compare(const Document& doc) const override;
  // For many documents, the notes are listed a page at a time before the
  // first is offered, and what the listing shows decides without a look-up.
  void expect(const std::vector<std::string>& doc_ids) const override;
  std::expected<std::vector<StoredSource>, BackendError> stored_under(
      const std::vector<std::string>& folders) const override;
  // Joplin's own delete: the note goes to its trash.
  std::expected<bool, BackendError> remove(const StoredSource& stored) const override;
  std::expected<std::optional<StoredDocument>, BackendError> fetch(std::string_view id) const override;

  // The compact note object written for `doc`; `restore` takes the note
  // out of Joplin's trash as well.
  std::string note_json(const Document& doc, bool restore = false) const;

  // Documents from which an ingest lists the notes rather than look each up.
  static constexpr std::size_t kListFrom = 100;

 private:
  // Why no request can be sent: no token, or a base URL that cannot be.
  std::optional<BackendError> unusable() const;
  // What Joplin holds under a document's id.
  struct Held {
    bool exists = false, same = false, trashed = false;
  };
  std::expected<Held, BackendError> look_up(const Document& doc) const;
  // What the listing showed of `doc`, used up by asking: whether the note's
  // body is the document's; nothing when the listing cannot tell.
  std::optional<bool> listed_same(const Document& doc) const;
  // Lists the notes, keeping the digests of the bodies of the expected
  // ones, as far as the listing pays.
  void list_bodies() const;
  // Calls `take(id, value)` for each note of every page of a listing of
  // the notes' ids and `field`, while `go_on(time the last page took)`; true when
  // the listing ended, false when go_on stopped it.
  std::expected<bool, BackendError> list_notes(std::string_view where, std::string_view field,
                                               const std::function<bool(std::chrono::nanoseconds last_page)>& go_on,
                                               const std::function<void(std::string_view, std::string_view)>& take) const;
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
  // The ids an ingest announced, and what a listing learned of them: each
  // listed note's body digest, until used.
  struct Listing {
    std::unordered_set<std::string> wanted;
    bool tried = false;
    std::unordered_map<std::string, Sha256> bodies;
  };
  mutable Listing listing_;
};

// One hit per item of a search answer's "items" array, for as many items as
// a search for `limit` asks Joplin for (the rest are left unread), or "bad
// JSON from Joplin: …" when what it reads is not JSON. Snippets show where
// `query` occurs.
std::expected<std::vector<RawHit>, BackendError> parse_joplin_search(JsonDoc& answer, std::string_view query,
                                                                     std::uint64_t limit);

// The "body" of a stored note as an ingest looks it up (nothing when it is
// absent or not a string), or "bad JSON from Joplin: …". `trashed`, when
// given, says whether the note lies in Joplin's trash (a "deleted_time"
// above 0).
std::expected<std::optional<std::string_view>, BackendError> joplin_note_body(JsonDoc& answer,
                                                                              bool* trashed = nullptr);

}  // namespace tavro
