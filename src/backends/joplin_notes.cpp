// What ingest and prune ask of Joplin's notes: a note looked up, written or
// brought back from the trash; many notes compared through one listing; the
// notes this tool stored under some folders, and their removal.
#include "backends/joplin.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <variant>

#include <fmt/format.h>

#include "backends/answer.h"
#include "text/json_write.h"
#include "text/url_encode.h"
#include "text/within.h"

namespace tavro {
namespace {

constexpr std::string_view kService = "Joplin";

// Joplin's Data API serves at most 100 items a page.
constexpr std::uint64_t kPage = 100;

// More notes than any Joplin profile holds: a listing past them has no end.
constexpr std::size_t kMaxListedPages = 10000;

// About what one note's look-up takes on loopback (docs/performance.md).
constexpr std::chrono::microseconds kLookUpCost{600};

// Whether a note's "deleted_time" puts it in Joplin's trash: a number above 0.
simdjson::error_code read_trashed(simdjson::ondemand::value& v, bool& trashed) {
  simdjson::ondemand::json_type type;
  if (auto e = v.type().get(type)) return e;
  if (type != simdjson::ondemand::json_type::number) return check_unused(v);
  double when = 0;
  if (auto e = v.get_double().get(when)) return e;
  trashed = when > 0;
  return simdjson::SUCCESS;
}

}  // namespace

std::expected<std::optional<std::string_view>, BackendError> joplin_note_body(JsonDoc& answer, bool* trashed) {
  std::optional<std::string_view> body;
  if (trashed != nullptr) *trashed = false;
  auto read = [&](simdjson::ondemand::object& note) {
    return for_members(note, {"body", "deleted_time"}, [&](std::size_t i, simdjson::ondemand::value& v) {
      if (i == 0) return get_text(v, body);
      bool in_trash = false;
      if (auto e = read_trashed(v, in_trash)) return e;
      if (trashed != nullptr) *trashed = in_trash;
      return simdjson::SUCCESS;
    });
  };
  if (auto e = read_root(answer, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(answer, e)));
  return body;
}

std::string JoplinBackend::note_json(const Document& doc, bool restore) const {
  JsonWriter w(JsonLayout::Compact, doc.body.size() + doc.title.size() + doc.path.size() + 128);
  w.open('{');
  w.string_member("id", doc.doc_id);
  w.string_member("title", doc.title);
  w.string_member("body", doc.body);
  w.string_member("source_url", doc.path);
  if (cfg_.joplin_notebook_id) w.string_member("parent_id", *cfg_.joplin_notebook_id);
  if (restore) w.number_member("deleted_time", 0);
  w.close('}');
  return w.take();
}

void JoplinBackend::expect(const std::vector<std::string>& doc_ids) const {
  listing_ = Listing{};
  if (doc_ids.size() >= kListFrom) listing_.wanted.insert(doc_ids.begin(), doc_ids.end());
}

std::expected<bool, BackendError> JoplinBackend::list_notes(
    std::string_view where, std::string_view field, const std::function<bool(std::chrono::nanoseconds last_page)>& go_on,
    const std::function<void(std::string_view, std::string_view)>& take) const {
  std::string token = percent_encode(*cfg_.joplin_token);
  // In Joplin's own order, by when each note last changed, which costs it
  // less per page than any other. A note changed while the listing runs may
  // move past a page boundary and be missed or shown twice: a missed one is
  // looked up on its own, or removed by the next prune.
  std::optional<std::chrono::nanoseconds> last_page;
  for (std::size_t page = 1; !last_page || go_on(*last_page); ++page) {
    auto started = std::chrono::steady_clock::now();
    HttpRequest request;
    request.url = join_url(cfg_.joplin_url, fmt::format("{}?fields=id,{}&limit={}&page={}&token={}", where,
                                                        field, kPage, page, token));
    JsonDoc doc;
    if (auto got = answer(agent_.send(request), doc); !got) return std::unexpected(std::move(got.error()));
    bool more = false;
    auto read_item = [&](simdjson::ondemand::value& item) {
      simdjson::ondemand::object fields;
      bool found = false;
      if (auto e = as_object(item, fields, found); e || !found) return e;
      std::optional<std::string_view> text[2];
      if (auto e = for_members(fields, {"id", field},
                               [&](std::size_t i, simdjson::ondemand::value& v) { return get_text(v, text[i]); })) {
        return e;
      }
      if (text[0] && !text[0]->empty()) take(*text[0], text[1].value_or(""));
      return simdjson::SUCCESS;
    };
    auto read = [&](simdjson::ondemand::object& root) {
      return for_members(root, {"items", "has_more"}, [&](std::size_t i, simdjson::ondemand::value& v) {
        if (i == 1) {
          simdjson::ondemand::json_type type;
          if (auto e = v.type().get(type)) return e;
          if (type != simdjson::ondemand::json_type::boolean) return check_unused(v);
          return v.get_bool().get(more);
        }
        simdjson::ondemand::array items;
        bool found = false;
        if (auto e = as_array(v, items, found); e || !found) return e;
        return for_elements(items, read_item);
      });
    };
    if (auto e = read_root(doc, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(doc, e)));
    if (!more) return true;
    last_page = std::chrono::steady_clock::now() - started;
  }
  return false;
}

void JoplinBackend::list_bodies() const {
  // The notes ingest writes sit in the configured notebook, unless someone
  // moved them; a note the listing misses is looked up on its own. Joplin
  // pages a listing by skipping rows in an order no index of its keeps, so
  // each page sorts the whole notebook and costs more than the one before:
  // cheap for a few thousand notes, dearer than the look-ups it saves past
  // that (docs/performance.md). Once a page costs more than looking up as
  // many notes would, or the whole listing as much as looking up every
  // document, the listing stops, and what it showed still counts.
  std::string where = cfg_.joplin_notebook_id
                          ? fmt::format("/folders/{}/notes", percent_encode(*cfg_.joplin_notebook_id))
                          : std::string("/notes");
  const auto budget = std::chrono::steady_clock::now() + kLookUpCost * listing_.wanted.size();
  auto go_on = [&](std::chrono::nanoseconds last_page) {
    return last_page < kLookUpCost * kPage && std::chrono::steady_clock::now() < budget;
  };
  // A listing cut short, by the rule or by a failure, still showed what it
  // showed; the notes it did not reach are looked up on their own.
  (void)list_notes(where, "body", go_on, [&](std::string_view id, std::string_view body) {
    if (auto it = listing_.wanted.find(std::string(id)); it != listing_.wanted.end()) {
      listing_.bodies[*it] = sha256(body);
    }
  });
}

std::optional<bool> JoplinBackend::listed_same(const Document& doc) const {
  if (listing_.wanted.empty()) return std::nullopt;
  if (!listing_.tried) {
    listing_.tried = true;
    list_bodies();
  }
  auto it = listing_.bodies.find(doc.doc_id);
  // Not listed: not stored, or in the trash; the look-up tells which.
  if (it == listing_.bodies.end()) return std::nullopt;
  bool same = it->second == sha256(doc.body);
  listing_.bodies.erase(it);
  return same;
}

std::expected<JoplinBackend::Held, BackendError> JoplinBackend::look_up(const Document& doc) const {
  if (auto same = listed_same(doc)) return Held{true, *same, false};
  HttpRequest lookup;
  lookup.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?fields=id,body,deleted_time&token={}", doc.doc_id,
                                                     percent_encode(*cfg_.joplin_token)));
  auto found = agent_.send(lookup);
  auto* status = found ? nullptr : std::get_if<StatusFailure>(&found.error());
  if (status != nullptr && status->status == 404) return Held{};  // not stored yet
  JsonDoc stored_note;
  if (auto got = answer(std::move(found), stored_note); !got) return std::unexpected(std::move(got.error()));
  Held held{true, false, false};
  auto stored = joplin_note_body(stored_note, &held.trashed);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A note in the trash is brought back, so its document is found again.
  held.same = !held.trashed && stored->value_or("") == doc.body;
  return held;
}

std::expected<IngestOutcome, BackendError> JoplinBackend::compare(const Document& doc) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  auto held = look_up(doc);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->same) return IngestOutcome::Unchanged;
  return held->exists ? IngestOutcome::Updated : IngestOutcome::Created;
}

std::expected<IngestOutcome, BackendError> JoplinBackend::ingest(const Document& doc) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  auto held = look_up(doc);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->same) return IngestOutcome::Unchanged;
  std::string token = percent_encode(*cfg_.joplin_token);
  HttpRequest write;
  std::string body = note_json(doc, held->trashed);
  write.body = body;
  write.content_type = "application/json";
  if (held->exists) {
    write.method = "PUT";
    write.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?token={}", doc.doc_id, token));
  } else {
    write.method = "POST";
    write.url = join_url(cfg_.joplin_url, "/notes?token=" + token);
  }
  auto written = agent_.send(write);
  if (!written) {
    // The write is done once a good status arrived; its body is never read,
    // so a body that breaks off (or runs on) changes nothing.
    auto* t = std::get_if<TransportFailure>(&written.error());
    if (t == nullptr || !t->in_body) return std::unexpected(failed(std::move(written.error())));
  }
  return held->exists ? IngestOutcome::Updated : IngestOutcome::Created;
}

std::expected<std::vector<StoredSource>, BackendError> JoplinBackend::stored_under(
    const std::vector<std::string>& folders) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  std::vector<StoredSource> out;
  // A listing with no end (a service that always says there is more) is
  // cut off, and nothing is removed on its word.
  std::size_t pages = 0;
  auto go_on = [&](std::chrono::nanoseconds) { return ++pages < kMaxListedPages; };
  auto listed = list_notes("/notes", "source_url", go_on, [&](std::string_view id, std::string_view source) {
    if (std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return within_folder(source, f); })) {
      out.push_back({std::string(id), std::string(source)});
    }
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) {
    return std::unexpected(BackendError::protocol(
        fmt::format("Joplin listed notes past {} pages of {} without an end", kMaxListedPages, kPage)));
  }
  return out;
}

std::expected<bool, BackendError> JoplinBackend::remove(const StoredSource& stored) const {
  if (auto refused = unusable()) return std::unexpected(std::move(*refused));
  // Joplin's delete answers alike whether or not the note is there, and
  // deletes whatever note has the id: the note is looked at first, and only
  // one still there, out of the trash and still from the same source goes.
  std::string id = percent_encode(stored.id), token = percent_encode(*cfg_.joplin_token);
  HttpRequest look;
  look.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?fields=id,source_url,deleted_time&token={}", id, token));
  auto found = agent_.send(look);
  if (!found) {
    auto* status = std::get_if<StatusFailure>(&found.error());
    if (status != nullptr && status->status == 404) return false;
  }
  JsonDoc note;
  if (auto got = answer(std::move(found), note); !got) return std::unexpected(std::move(got.error()));
  std::optional<std::string_view> source;
  bool trashed = false;
  auto read = [&](simdjson::ondemand::object& fields) {
    return for_members(fields, {"source_url", "deleted_time"}, [&](std::size_t i, simdjson::ondemand::value& v) {
      if (i == 0) return get_text(v, source);
      return read_trashed(v, trashed);
    });
  };
  if (auto e = read_root(note, read, nullptr)) return std::unexpected(bad_json(kService, json_fault(note, e)));
  if (trashed || source != stored.source) return false;
  HttpRequest request;
  request.method = "DELETE";
  request.url = join_url(cfg_.joplin_url, fmt::format("/notes/{}?token={}", id, token));
  auto done = agent_.send(request);
  if (!done) {
    // Done once a good status arrived, as a write is.
    auto* t = std::get_if<TransportFailure>(&done.error());
    if (t == nullptr || !t->in_body) return std::unexpected(failed(std::move(done.error())));
  }
  return true;
}

}  // namespace tavro
