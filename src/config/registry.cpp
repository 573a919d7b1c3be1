/*
 * Turns backend names into ids and ids into adapter objects. default_backends cuts the variable at
 * commas and lets BackendId::parse judge each piece, and build_backend makes the adapter for one
 * id.
 */
#include "config/registry.h"

#include "backends/joplin.h"
#include "backends/surreal.h"
#include "backends/vertex.h"
#include "records/text.h"

namespace tavro {

std::optional<BackendId> BackendId::parse(std::string_view text) {
  std::string name(trim_unicode_space(text));
  if (name.empty()) return std::nullopt;
  for (char& c : name) {
    // Folds ASCII letters only, so the locale has no influence.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "joplin") return Joplin;
  if (name == "surreal" || name == "surrealdb") return Surreal;
  if (name == "vertex") return Vertex;
  return std::nullopt;
}

std::vector<BackendId> default_backends(const EnvLookup& env) {
  std::vector<BackendId> ids;
  std::optional<std::string> value = env("TAVRO_RAG_BACKENDS");
  // Text that is not UTF-8 is skipped whole, which leads to the default pair below.
  if (value && is_valid_utf8(*value)) {
    std::string_view rest = *value;
    for (;;) {
      std::size_t comma = rest.find(',');
      // For the last piece comma is npos and substr takes the whole rest.
      if (auto id = BackendId::parse(rest.substr(0, comma))) ids.push_back(*id);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (ids.empty()) ids = {BackendId::Joplin, BackendId::Surreal};
  return ids;
}

std::unique_ptr<Backend> build_backend(BackendId id, const RagConfig& cfg) {
  switch (id.value) {
    case BackendId::Joplin: return std::make_unique<JoplinBackend>(cfg, HttpAgent());
    case BackendId::Surreal: return std::make_unique<SurrealBackend>(cfg, HttpAgent());
    case BackendId::Vertex: return std::make_unique<VertexBackend>(cfg, HttpAgent());
  }
  // Null when the id matches no case above.
  return nullptr;
}

}  // namespace tavro
