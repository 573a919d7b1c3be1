// Files read as documents: the id derived from a file's canonical path, and
// the reading itself, for a file named by the user, by someone else's
// request, or found by a folder walk.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tavro {

// Two 64-bit FNV-1a hashes (two offset bases) of the path's bytes, as 32
// lower-case hex digits. Stored records are addressed by it: never change it.
std::string derive_doc_id(std::string_view path);

// Largest document read. Every document is held in memory for the whole run
// and its JSON-quoted form (up to six bytes per byte) is built for each
// write, so the bound keeps a run within reach of an ordinary machine while
// staying far above any real note.
inline constexpr std::size_t kMaxDocument = 64 * 1024 * 1024;

// What may be read as a document. The command line reads whatever its user
// names, pipes such as <(…) included. A reader that serves someone else
// (the MCP server, over folders it does not control) reads regular files
// only: a link in such a folder can lead to a FIFO that blocks the open
// forever, or to the server's own protocol pipes.
enum class Readable { Anything, RegularFiles };

// Reads the file at `path` (as typed) into a Document. A file over
// kMaxDocument, or one that cannot be held, fails like an unreadable one.
std::expected<Document, RagError> load_document(const std::string& path, Readable readable = Readable::Anything);

// The path with every link, "." and ".." resolved (realpath); nothing when
// it cannot be, with errno saying why.
std::optional<std::string> canonical_path(const std::string& path);

// The canonical path of the file open on `fd`, as the kernel names it; empty
// when it has none (a pipe) or /proc is not there.
std::string opened_path(int fd);

// How a path that does not exist is judged: made absolute from the working
// folder, the part of it that exists resolved (links followed), the rest
// with "." and ".." removed by their text. A link inside that leads out
// thus leads out whether or not the file behind it exists. Empty when even
// that cannot be had.
std::string resolved_where_it_exists(const std::string& path);

// Every path read with load_document, in order; the first that cannot be
// read stops the reading (nothing is sent before all are read).
std::expected<std::vector<Document>, RagError> load_documents(const std::vector<std::string>& paths,
                                                              Readable readable = Readable::Anything);

// A file met by a folder walk, read as a document when it is text: a
// regular file whose first block holds no NUL byte and whose bytes are all
// UTF-8; else why it is left out. The file read must be the one the walk
// found (not one switched in by a link since).
std::expected<Document, std::string> load_walked(const std::string& path);

}  // namespace tavro
