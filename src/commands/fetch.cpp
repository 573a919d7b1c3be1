#include "commands/fetch.h"

#include <fmt/format.h>

#include "text/utf8.h"

namespace tavro {

std::expected<StoredDocument, FetchFailure> fetch_document(BackendId backend, std::string_view id,
                                                           const Wiring& wiring) {
  std::vector<std::unique_ptr<Backend>> owned = wire_backends({backend}, wiring);
  auto got = owned.front()->fetch(id);
  if (!got) {
    const BackendError& e = got.error();
    if (e.kind == BackendError::Kind::NotConfigured && backend == BackendId::Vertex) {
      return std::unexpected(FetchFailure{FetchFailure::Kind::Refused, e.message});
    }
    return std::unexpected(FetchFailure{FetchFailure::Kind::Failed, e.display()});
  }
  if (!*got) {
    return std::unexpected(
        FetchFailure{FetchFailure::Kind::NotFound, fmt::format("no document {} in {}", shortened(id, 200), backend.name())});
  }
  return std::move(**got);
}

}  // namespace tavro
