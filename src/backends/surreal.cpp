#include "backends/surreal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "backends/surreal_answer.h"
#include "text/json_write.h"
#include "text/snippet.h"
#include "text/within.h"
#include "text/words.h"

namespace tavro {

BackendError SurrealBackend::no_index_error() const {
  SurrealDialect dialect = client_.dialect();
  return BackendError::not_configured(fmt::format(
      "SurrealDB table {} has no full-text index, which a words search needs: run tavro-rag ingest --words on "
      "your documents once, or define it: {}",
      json_str(cfg_.surreal_table), sql_.words_index(dialect)));
}

std::optional<BackendError> SurrealBackend::missing_index() const {
  // Whatever keeps the check from answering is said, never passed off as
  // "nothing found".
  auto unchecked = [&](BackendError why) {
    why.message = fmt::format(
        "a words search of SurrealDB table {} found nothing, and checking that the table has a full-text index "
        "failed: {}",
        json_str(cfg_.surreal_table), why.message);
    return why;
  };
  JsonDoc answer;
  if (auto sent = client_.sql(sql_.info_for_table(), answer); !sent) return unchecked(std::move(sent.error()));
  bool statement_failed = false;
  auto found = surreal_body_index(answer, statement_failed);
  if (!found) return unchecked(statement_failed ? client_.protect(std::move(found.error())) : std::move(found.error()));
  if (*found) return std::nullopt;
  return no_index_error();
}

std::expected<SearchHits, BackendError> SurrealBackend::search_words(std::string_view query,
                                                                    std::uint64_t limit) const {
  std::vector<std::string> words = query_words(query);
  if (words.empty()) return SearchHits{};
  // The 3.x form first unless the server is known to be 2.x: a 2.x parser
  // refuses its operator at once, which teaches the dialect.
  SurrealDialect known = client_.dialect();
  SurrealDialect used = known == SurrealDialect::V2 ? SurrealDialect::V2 : SurrealDialect::V3;
  JsonDoc doc;
  bool refused = false;
  auto sent = client_.sql(sql_.words(used, words, limit), doc, known == SurrealDialect::Unknown ? used : SurrealDialect::Unknown,
                  &refused);
  if (refused) {
    // The 2.x form parses on 3.x too, so only the refusal of the 3.x form
    // tells the line; what the 2.x form answers is the search's answer.
    used = SurrealDialect::V2;
    sent = client_.sql(sql_.words(used, words, limit), doc);
    if (sent) client_.learn(used);
  } else if (sent && client_.dialect() == SurrealDialect::Unknown) {
    client_.learn(used);
  }
  if (!sent) return std::unexpected(sent.error());
  std::string said;
  auto rows = surreal_last_result(doc, static_cast<std::size_t>(std::min(limit, kMaxSearchLimit)), &said);
  if (!rows) {
    if (surreal_missing(said, cfg_) != SurrealMissing::Nothing) return SearchHits{};
    // 2.x refuses a full-text predicate without an index; 3.x refuses one
    // only for a field it cannot place.
    if (said.starts_with("There was no suitable index supporting the expression") ||
        said.starts_with("No full-text index found for field")) {
      return std::unexpected(no_index_error());
    }
    return std::unexpected(client_.protect(std::move(rows.error())));
  }
  // 3.x answers a full-text predicate on a table without an index with no
  // rows: an empty answer is checked, so it never passes for "nothing found".
  if (rows->empty() && used == SurrealDialect::V3) {
    if (auto error = missing_index()) return std::unexpected(std::move(*error));
  }
  std::size_t skipped = 0;
  SearchHits found{surreal_rows_to_hits(*rows, [&](std::string_view body) { return words_snippet(body, words); }, &skipped),
                   std::nullopt};
  found.notice = skipped_entries(skipped);
  return found;
}

std::expected<SearchHits, BackendError> SurrealBackend::search_hits(std::string_view query,
                                                                   std::uint64_t limit) const {
  if (cfg_.match == MatchMode::Words) return search_words(query, limit);
  JsonDoc doc;
  if (auto sent = client_.sql(sql_.search(query, limit), doc); !sent) return std::unexpected(sent.error());
  std::string said;
  auto found = surreal_search_hits(doc, query, limit, &said);
  // Nothing was ever stored there: no documents, as a 2.x server says.
  if (!found && surreal_missing(said, cfg_) != SurrealMissing::Nothing) return SearchHits{};
  if (!found) return std::unexpected(client_.protect(std::move(found.error())));
  return found;
}

std::expected<std::vector<RawHit>, BackendError> SurrealBackend::search(std::string_view query,
                                                                        std::uint64_t limit) const {
  return hits_of(search_hits(query, limit));
}

std::expected<std::optional<StoredDocument>, BackendError> SurrealBackend::fetch(std::string_view id) const {
  JsonDoc doc;
  if (auto sent = client_.record_sql([&](SurrealDialect d) { return sql_.fetch(d, id); }, doc); !sent) {
    return std::unexpected(sent.error());
  }
  std::string said;
  auto rows = surreal_last_result(doc, 1, &said);
  if (!rows && surreal_missing(said, cfg_) != SurrealMissing::Nothing) return std::nullopt;
  if (!rows) return std::unexpected(client_.protect(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  const SurrealRow& row = rows->front();
  return StoredDocument{row.id.empty() ? std::string(id) : row.id, std::string(row.title.value_or("")),
                        std::string(row.body.value_or(""))};
}

std::expected<void, BackendError> SurrealBackend::define_database() const {
  // A 3.x server makes no namespace or database of its own.
  if (auto made = client_.execute(sql_.define_database()); !made) {
    BackendError error = std::move(made.error());
    error.message += fmt::format(" (while creating namespace {} and database {}, which do not exist yet)",
                                 json_str(as_header_value(cfg_.surreal_ns)), json_str(as_header_value(cfg_.surreal_db)));
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, BackendError> SurrealBackend::define_words(SurrealDialect dialect) const {
  if (auto made = client_.execute(sql_.words_index(dialect)); !made) {
    BackendError error = std::move(made.error());
    error.message += fmt::format(" (while defining the full-text index of table {} that a words search needs)",
                                 json_str(cfg_.surreal_table));
    return std::unexpected(std::move(error));
  }
  words_defined_ = true;
  return {};
}

void SurrealBackend::expect(const std::vector<std::string>& doc_ids) const {
  ahead_ = Ahead{};
  ahead_.ids = doc_ids;
  for (std::size_t i = 0; i < doc_ids.size(); ++i) ahead_.at.emplace(doc_ids[i], i);
}

std::optional<SurrealBackend::Held> SurrealBackend::learned(const Document& doc) const {
  auto take = [&]() -> std::optional<Held> {
    auto it = ahead_.found.find(doc.doc_id);
    if (it == ahead_.found.end()) return std::nullopt;
    const Ahead::Stored& stored = it->second;
    Held held{stored.exists, stored.exists && stored.body == doc.body,
              stored.exists ? SurrealMissing::Nothing : ahead_.absent};
    ahead_.found.erase(it);
    return held;
  };
  if (auto held = take()) return held;
  auto at = ahead_.at.find(doc.doc_id);
  if (at == ahead_.at.end() || at->second < ahead_.asked) return std::nullopt;
  // The chunk this id starts; what the last one found and nobody used
  // (documents that could not be read) is let go.
  std::size_t from = at->second, to = std::min(from + kChunk, ahead_.ids.size());
  std::vector<std::string> chunk(ahead_.ids.begin() + static_cast<std::ptrdiff_t>(from),
                                 ahead_.ids.begin() + static_cast<std::ptrdiff_t>(to));
  ahead_.asked = to;
  ahead_.found.clear();
  ahead_.absent = SurrealMissing::Nothing;
  JsonDoc answer;
  // Whatever keeps the chunk from being learned, each record is looked up
  // on its own, and any trouble is that look-up's to tell.
  if (!client_.record_sql([&](SurrealDialect d) { return sql_.bodies(d, chunk); }, answer)) return std::nullopt;
  std::string said;
  auto rows = surreal_last_result(answer, chunk.size(), &said);
  if (!rows) {
    ahead_.absent = surreal_missing(said, cfg_);
    if (ahead_.absent == SurrealMissing::Nothing) return std::nullopt;
  } else {
    for (const SurrealRow& row : *rows) {
      // A body that is no string is no document's body.
      if (row.record) ahead_.found[row.id] = {true, row.body ? std::optional<std::string>(*row.body) : std::nullopt};
    }
  }
  for (const std::string& id : chunk) ahead_.found.try_emplace(id, Ahead::Stored{});
  return take();
}

std::expected<SurrealBackend::Held, BackendError> SurrealBackend::look_up(const Document& doc) const {
  if (auto held = learned(doc)) return *held;
  Held held;
  JsonDoc answer;
  if (auto sent = client_.record_sql([&](SurrealDialect d) { return sql_.lookup(d, doc.doc_id); }, answer); !sent) {
    return std::unexpected(sent.error());
  }
  // Only the first row decides.
  std::string said;
  auto rows = surreal_last_result(answer, 1, &said);
  if (!rows) {
    held.absent = surreal_missing(said, cfg_);
    if (held.absent == SurrealMissing::Nothing) return std::unexpected(client_.protect(std::move(rows.error())));
  } else if (!rows->empty()) {
    held.existed = true;
    held.same = (*rows)[0].body == doc.body;
  }
  return held;
}

std::expected<IngestOutcome, BackendError> SurrealBackend::compare(const Document& doc) const {
  auto held = look_up(doc);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->same) return IngestOutcome::Unchanged;
  return held->existed ? IngestOutcome::Updated : IngestOutcome::Created;
}

std::expected<IngestOutcome, BackendError> SurrealBackend::ingest(const Document& doc) const {
  auto held = look_up(doc);
  if (!held) return std::unexpected(std::move(held.error()));
  SurrealDialect dialect = client_.dialect();
  if (held->absent == SurrealMissing::Database) {
    if (auto made = define_database(); !made) return std::unexpected(made.error());
  }
  // Once per run, before anything is written, and also when nothing will
  // be: an ingest in the words mode leaves the index behind either way.
  if (cfg_.match == MatchMode::Words && !words_defined_) {
    if (auto defined = define_words(dialect); !defined) return std::unexpected(defined.error());
  }
  if (held->same) return IngestOutcome::Unchanged;
  if (dialect != SurrealDialect::V3 && doc.body.find('\0') != std::string::npos) {
    // 2.x strings cannot hold U+0000 at all: its parser refuses the escape
    // and no function makes the character.
    return std::unexpected(BackendError::ingest_unsupported(
        "SurrealDB 2.x cannot store the NUL character (U+0000) that this document holds; SurrealDB 3.x can"));
  }
  if (auto written = client_.execute(sql_.write(dialect, doc)); !written) return std::unexpected(written.error());
  // A database made by this write's own definition is there from now on.
  if (held->absent == SurrealMissing::Database) ahead_.absent = SurrealMissing::Table;
  return held->existed ? IngestOutcome::Updated : IngestOutcome::Created;
}

std::expected<std::vector<StoredSource>, BackendError> SurrealBackend::stored_under(
    const std::vector<std::string>& folders) const {
  JsonDoc answer;
  if (auto sent = client_.sql(sql_.stored_sources(), answer); !sent) return std::unexpected(sent.error());
  std::string said;
  auto rows = surreal_last_result(answer, SIZE_MAX, &said);
  if (!rows && surreal_missing(said, cfg_) != SurrealMissing::Nothing) return std::vector<StoredSource>{};
  if (!rows) return std::unexpected(client_.protect(std::move(rows.error())));
  std::vector<StoredSource> out;
  for (const SurrealRow& row : *rows) {
    if (!row.record || !row.source) continue;
    std::string_view source = *row.source;
    bool under = std::any_of(folders.begin(), folders.end(),
                             [&](const std::string& folder) { return within_folder(source, folder); });
    if (under) out.push_back({row.id, std::string(source)});
  }
  return out;
}

std::expected<bool, BackendError> SurrealBackend::remove(const StoredSource& stored) const {
  JsonDoc answer;
  if (auto sent = client_.record_sql([&](SurrealDialect d) { return sql_.remove(d, stored.id, stored.source); }, answer);
      !sent) {
    return std::unexpected(sent.error());
  }
  std::string said;
  auto rows = surreal_last_result(answer, 1, &said);
  if (!rows && surreal_missing(said, cfg_) != SurrealMissing::Nothing) return false;
  if (!rows) return std::unexpected(client_.protect(std::move(rows.error())));
  return !rows->empty();
}

}  // namespace tavro
