/*
 * Gets one stored document from a single backend and cuts a window out of its body, measured in
 * code points. fetch_document does the I/O and folds its failures into one line of text;
 * slice_document works only on a document already in hand. A caller pages through a long body by
 * passing next_offset back as the offset until it comes back empty.
 */
#include "commands/fetch.h"

#include <algorithm>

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
      return std::unexpected(FetchFailure{e.message});
    }
    return std::unexpected(FetchFailure{e.display()});
  }
  // The exchange itself worked here; an empty inner value means the store has no such id.
  if (!*got) {
    return std::unexpected(
        FetchFailure{fmt::format("no document {} in {}", shortened(id, 200), backend.name())});
  }
  return std::move(**got);
}

std::expected<DocumentSlice, std::string> slice_document(BackendId backend, StoredDocument doc, std::uint64_t offset,
                                                         std::uint64_t max_chars) {
  std::string_view body = doc.body;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes c3 a9
  // count once.
  auto total = static_cast<std::uint64_t>(
      std::count_if(body.begin(), body.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (offset > total) {
    return std::unexpected(fmt::format("offset must be at most {} for this document ({} characters)", total, total));
  }
  std::size_t from = first_code_points(body, offset).size();
  std::string_view slice = first_code_points(body.substr(from), max_chars);
  DocumentSlice out{backend.name(), std::move(doc.id), std::move(doc.title), std::string(slice), total, std::nullopt};
  // Bytes are left over only when max_chars cut the slice short, so the slice holds exactly
  // max_chars characters and the sum stays below total.
  if (from + slice.size() < body.size()) out.next_offset = offset + max_chars;
  return out;
}

}  // namespace tavro
