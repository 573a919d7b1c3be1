/*
 * Turns an environment setting into a list of backend ids, and an id into a live backend object.
 * It also holds the base class's own answers for operations a backend may lack: fetching,
 * comparing, listing and removing return an error naming the backend, while the announcement and
 * closing hooks succeed silently. Building comes after the ids are chosen, and the HTTP library is
 * loaded before an agent is made.
 */
#include "backends/registry.h"

#include <fmt/format.h>

#include "backends/curl_api.h"
#include "backends/joplin.h"
#include "backends/local.h"
#include "backends/surreal.h"
#include "backends/vertex.h"
#include "text/utf8.h"

namespace tavro {

std::vector<BackendId> default_backends(const EnvLookup& env) {
  std::vector<BackendId> ids;
  std::optional<std::string> value = env("TAVRO_RAG_BACKENDS");
  // One malformed byte discards the whole value, good names included, and the fallback below
  // applies.
  if (value && is_valid_utf8(*value)) {
    std::string_view rest = *value;
    for (;;) {
      std::size_t comma = rest.find(',');
      if (auto id = BackendId::parse(rest.substr(0, comma))) ids.push_back(*id);
      // Checked after parsing, so the piece behind the last comma counts too: "vertex,joplin"
      // gives two rounds, the second with no comma left.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (ids.empty()) ids = {BackendId::Joplin, BackendId::Surreal};
  return ids;
}

std::expected<SearchHits, BackendError> Backend::search_hits(std::string_view query, std::uint64_t limit) const {
  auto hits = search(query, limit);
  if (!hits) return std::unexpected(std::move(hits.error()));
  // Wraps a plain search result; the second field stays empty because search() returns nothing to
  // fill it with.
  return SearchHits{std::move(*hits), std::nullopt};
}

std::expected<std::optional<StoredDocument>, BackendError> Backend::fetch(std::string_view) const {
  return std::unexpected(BackendError::not_configured(
      fmt::format("{} does not hand out stored documents", id().name())));
}

std::expected<IngestOutcome, BackendError> Backend::compare(const Document&) const {
  return std::unexpected(BackendError::ingest_unsupported(
      fmt::format("{} cannot tell what an ingest would do without doing it", id().name())));
}

void Backend::expect(const std::vector<std::string>&) const {}

std::optional<BackendError> Backend::finish() const { return std::nullopt; }

std::expected<std::vector<StoredSource>, BackendError> Backend::stored_under(const std::vector<std::string>&) const {
  return std::unexpected(BackendError::ingest_unsupported(
      fmt::format("{} cannot list the documents this tool stored", id().name())));
}

std::expected<bool, BackendError> Backend::remove(const StoredSource&) const {
  return std::unexpected(
      BackendError::ingest_unsupported(fmt::format("{} cannot remove documents", id().name())));
}

std::unique_ptr<Backend> build_backend(BackendId id, const RagConfig& cfg, const HttpSettings& http,
                                       std::shared_ptr<SurrealDialectMemory> memory) {
  // The local index speaks to no server: a search of it alone never loads
  // the HTTP client library.
  if (id != BackendId::Local) load_curl();
  switch (id.value) {
    case BackendId::Joplin: return std::make_unique<JoplinBackend>(cfg, HttpAgent(http));
    case BackendId::Surreal: return std::make_unique<SurrealBackend>(cfg, HttpAgent(http), std::move(memory));
    case BackendId::Vertex: return std::make_unique<VertexBackend>(cfg, HttpAgent(http));
    case BackendId::Local: return std::make_unique<LocalBackend>(cfg, http.cancel);
  }
  // Reached only when the id matches no case above, so the result is then null.
  return nullptr;
}

}  // namespace tavro
