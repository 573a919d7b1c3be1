#include "backends/joplin.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/credentials.h"
#include "text/bm25.h"
#include "text/json_write.h"
#include "text/snippet.h"
#include "text/words.h"
#include "text/url_encode.h"
#include "text/within.h"

namespace tavro {
namespace {

constexpr std::string_view kService = "Joplin";

// Joplin's Data API serves at most 100 items per page and answers a larger
// limit with HTTP 400, failing the whole search; asking for 100 returns
// every hit the caller could keep from one page.
constexpr std::uint64_t kMaxSearchLimit = 100;

// The base URL goes into every request line; JOPLIN_PORT builds it when
// JOPLIN_URL is unset.
std::optional<BackendError> unsendable_url(const RagConfig& cfg) {
  if (!header_safe(cfg.joplin_url)) {
    return BackendError::not_configured(
        "JOPLIN_URL (or JOPLIN_PORT) must not contain control characters such as line breaks");
  }
  if (cfg.joplin_port_invalid) {
    return BackendError::not_configured("JOPLIN_PORT must be a port number such as 41184");
  }
  return std::nullopt;
}

}  // namespace

std::optional<BackendError> JoplinBackend::unusable() const {
  if (!cfg_.joplin_token) return BackendError::not_configured(std::string(kNoJoplinToken));
  return unsendable_url(cfg_);
}

// Never let the token through, whatever the service echoes back, nor the
// password of the URL's user part, nor the Basic credentials libcurl builds
// from that part.
BackendError JoplinBackend::failed(HttpFailure failure) const {
  std::string token = cfg_.joplin_token.value_or("");
  auto [url_pw, url_basic] = url_secrets(cfg_.joplin_url);
  return exchange_error(std::move(failure), kService, {token, url_pw, url_basic});
}

std::expected<void, BackendError> JoplinBackend::answer(std::expected<HttpResponse, HttpFailure> exchange,
                                                        JsonDoc& doc) const {
  std::string token = cfg_.joplin_token.value_or("");
  auto [url_pw, url_basic] = url_secrets(cfg_.joplin_url);
  return read_answer(std::move(exchange), kService, {token, url_pw, url_basic}, doc);
}

namespace {

// One item of a search answer, its members borrowed from the answer. It is
// a note when it is an object with an id (a string, not empty).
struct NoteItem {
  std::string_view id, title, body;
  bool note = false;
};

// The first `keep` items of a search answer's "items" array, in order; an
// item that is not an object, or a member that is not a string, reads as
// empty. Nothing past them is read.
std::expected<std::vector<NoteItem>, BackendError> read_items(JsonDoc& answer, std::size_t keep) {
  using namespace simdjson::ondemand;
  std::vector<NoteItem> items;
  auto read_item = [&](value& item) {
    object fields;
    bool found = false;
    items.emplace_back();
    if (auto e = as_object(item, fields, found); e || !found) return e;
    std::optional<std::string_view> text[3];
    if (auto e = for_members(fields, {"id", "title", "body"}, [&](std::size_t i, value& v) { return get_text(v, text[i]); })) {
      return e;
    }
    items.back() = {text[0].value_or(""), text[1].value_or(""), text[2].value_or(""), !text[0].value_or("").empty()};
    return simdjson::SUCCESS;
  };
  auto read = [&](object& root) {
    return for_members(root, {"items"}, [&](std::size_t, value& v) {
      array array;
      bool found = false;
      if (auto e = as_array(v, array, found); e || !found) return e;
      return for_elements(array, read_item, keep);
    });
  };
  if (auto e = read_root(answer, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(answer, e)));
  return items;
}

// A note the words search found, owned: each answer is let go before the
// next is read, so a search holds one answer at a time, as the phrase
// search does. The body is kept only as far as scoring reads it; the
// snippet is cut from the whole body while the answer is still there.
struct FoundNote {
  std::string id, title, scored_body, snippet;
  bool holds_every_word = false;
};

// The notes among `items` not in `seen` (whose ids it takes), and how many
// items were no notes.
std::size_t take_notes(const std::vector<NoteItem>& items, const std::vector<std::string>& words, bool every_word,
                       std::unordered_set<std::string>& seen, std::vector<FoundNote>& out) {
  std::size_t skipped = 0;
  for (const NoteItem& item : items) {
    if (!item.note) {
      ++skipped;
      continue;
    }
    if (!seen.emplace(item.id).second) continue;
    out.push_back({std::string(item.id), std::string(item.title), std::string(bm25_prefix(item.body)),
                   words_snippet(item.body, words), every_word});
  }
  return skipped;
}

}  // namespace

std::expected<std::vector<RawHit>, BackendError> parse_joplin_search(JsonDoc& answer, std::string_view query,
                                                                     std::uint64_t limit) {
  // No more items than were asked for: only the first `limit` can be kept.
  auto items = read_items(answer, static_cast<std::size_t>(std::min(limit, kMaxSearchLimit)));
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<RawHit> hits;
  hits.reserve(items->size());
  for (const NoteItem& item : *items) {
    hits.push_back({std::string(item.id), std::string(item.title), snippet(item.body, query)});
  }
  return hits;
}

HttpRequest JoplinBackend::search_request(std::string_view text, std::uint64_t limit) const {
  HttpRequest request;
  request.url = join_url(cfg_.joplin_url, fmt::format("/search?query={}&fields=id,title,body&limit={}&token={}",
                                                      percent_encode(text), std::min(limit, kMaxSearchLimit),
                                                      percent_encode(*cfg_.joplin_token)));
  return request;
}

std::expected<SearchHits, BackendError> JoplinBackend::search_hits(std::string_view query,
                                                                  std::uint64_t limit) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  if (cfg_.match == MatchMode::Words) {
    std::vector<std::string> words = query_words(query);
    if (words.empty()) return SearchHits{};
    return search_words(words, limit);
  }
  JsonDoc doc;
  if (auto got = answer(agent_.send(search_request(query, limit)), doc); !got) {
    return std::unexpected(std::move(got.error()));
  }
  auto hits = parse_joplin_search(doc, query, limit);
  if (!hits) return std::unexpected(std::move(hits.error()));
  return SearchHits{std::move(*hits), std::nullopt};
}

std::expected<std::vector<RawHit>, BackendError> JoplinBackend::search(std::string_view query,
                                                                       std::uint64_t limit) const {
  return hits_of(search_hits(query, limit));
}

// Joplin finds, and we rank what it found. Its search stems nothing but
// matches word prefixes; the words are the query's letters and digits, with
// the punctuation and very common words left out (they would be read as its
// query syntax, "-" or "title:", or match nearly every note), so they carry
// no syntax of Joplin's. Two searches find the notes:
// - "any:1" and the words: notes holding any of them, one page (Joplin's
//   most), in its own order: notes with a word in the title first, then
//   by its BM25 and how recently each was changed;
// - the words alone (the plain search): notes holding every word, which
//   that page can miss when many titles hold one of the words. Asked only
//   then: when the page is full and ends with a title match.
// The found notes are then ranked by BM25 over their titles and the start of
// their bodies (see text/bm25.h), with the notes holding every word first:
// Joplin's own order weighs titles over everything else, which ranks worse
// (docs/performance.md).
std::expected<SearchHits, BackendError> JoplinBackend::search_words(const std::vector<std::string>& words,
                                                                   std::uint64_t limit) const {
  const std::uint64_t kept = std::min(limit, kMaxSearchLimit);
  std::string plain;
  for (const std::string& w : words) {
    if (!plain.empty()) plain.push_back(' ');
    plain += w;
  }
  // The any-word page carries whole bodies, so in a store of large notes it
  // can pass the agent's ceiling on an answer (which stops the transfer
  // there and holds nothing). Then fewer candidates, as many as are kept;
  // past that, none, and the ranking is of the all-words answer alone (the
  // request the plain search made before).
  // The notes holding every word, then the other candidates, each once.
  std::vector<FoundNote> all, any;
  std::unordered_set<std::string> seen_all, seen_any;
  std::size_t skipped = 0;
  bool asked_any = false;
  bool any_whole = false;  // the page held every note with any of the words
  bool page_cut = false;   // the page may have cut off notes without a word in their titles
  std::vector<std::uint64_t> pages = {kMaxSearchLimit};
  if (kept > 0 && kept < kMaxSearchLimit) pages.push_back(kept);
  for (std::uint64_t page : pages) {
    auto got = agent_.send(search_request("any:1 " + plain, page));
    if (!got) {
      auto* transport = std::get_if<TransportFailure>(&got.error());
      if (transport != nullptr && transport->too_large) continue;
    }
    JsonDoc any_answer;
    if (auto read = answer(std::move(got), any_answer); !read) return std::unexpected(std::move(read.error()));
    auto items = read_items(any_answer, static_cast<std::size_t>(page));
    if (!items) return std::unexpected(std::move(items.error()));
    asked_any = true;
    any_whole = items->size() < page;
    // Joplin lists the notes with a word in their title before all others.
    // A page that ends with one may have cut off every other note, those
    // holding every word among them; a page that does not holds every note
    // with a word in its title and the best of the rest by Joplin's own
    // BM25, where a note holding every word stands high. So asking for every
    // word only after a page of title matches ranks as well as asking every
    // time, with fewer requests (docs/performance.md).
    page_cut = !any_whole && !items->empty() && bm25_matches(items->back().title, words);
    skipped += take_notes(*items, words, words.size() == 1, seen_any, any);
    break;
  }
  if (!asked_any || (words.size() > 1 && page_cut)) {
    JsonDoc all_answer;
    if (auto read = answer(agent_.send(search_request(plain, kept)), all_answer); !read) {
      return std::unexpected(std::move(read.error()));
    }
    auto items = read_items(all_answer, static_cast<std::size_t>(kept));
    if (!items) return std::unexpected(std::move(items.error()));
    std::size_t not_notes = take_notes(*items, words, true, seen_all, all);
    if (!asked_any) skipped += not_notes;
  }
  std::vector<const FoundNote*> found;
  std::vector<Bm25Note> notes;
  for (const FoundNote& note : all) {
    found.push_back(&note);
    notes.push_back({note.title, note.scored_body, true});
  }
  for (const FoundNote& note : any) {
    if (seen_all.contains(note.id)) continue;
    found.push_back(&note);
    notes.push_back({note.title, note.scored_body, note.holds_every_word});
  }
  std::vector<std::size_t> order = bm25_rank(notes, words);
  if (order.size() > kept) order.resize(static_cast<std::size_t>(kept));
  SearchHits result;
  result.hits.reserve(order.size());
  for (std::size_t i : order) {
    const FoundNote& note = *found[i];
    result.hits.push_back({note.id, note.title, note.snippet});
  }
  if (skipped > 0) {
    result.notice = BackendError::protocol(fmt::format(
        "Joplin answered {} {} (no id); left out", skipped,
        skipped == 1 ? "search item that is not a note" : "search items that are not notes"));
  }
  return result;
}

std::expected<std::optional<StoredDocument>, BackendError> JoplinBackend::fetch(std::string_view id) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  // Percent-encoding leaves dots alone, and "." or ".." as the last segment
  // would move the request to another path: no note has such an id.
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  HttpRequest request;
  request.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?fields=id,title,body&token={}", percent_encode(id),
                                                      percent_encode(*cfg_.joplin_token)));
  auto got = agent_.send(request);
  if (!got) {
    auto* status = std::get_if<StatusFailure>(&got.error());
    if (status != nullptr && status->status == 404) return std::nullopt;
  }
  JsonDoc doc;
  if (auto read = answer(std::move(got), doc); !read) return std::unexpected(std::move(read.error()));
  std::optional<std::string_view> text[3];
  auto note = [&](simdjson::ondemand::object& fields) {
    return for_members(fields, {"id", "title", "body"},
                       [&](std::size_t i, simdjson::ondemand::value& v) { return get_text(v, text[i]); });
  };
  if (auto e = read_root(doc, note, nullptr)) return std::unexpected(bad_json(kService, json_fault(doc, e)));
  return StoredDocument{std::string(text[0].value_or(id)), std::string(text[1].value_or("")),
                        std::string(text[2].value_or(""))};
}

}  // namespace tavro
