// The plain value records that cross unit boundaries: backend identities,
// errors, documents, hits, warnings and the two reports the command prints.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Which backend a value belongs to. The order is significant: fan-out results
// are sorted by it, so joplin always comes before surreal, surreal before
// vertex, and the local index after them all. (Hits of equal rank are put
// in the order of the backends' names.)
struct BackendId {
  enum Value : std::uint8_t { Joplin, Surreal, Vertex, Local };

  constexpr BackendId(Value v) : value(v) {}  // NOLINT: implicit on purpose

  // Parses a configured backend name: trimmed of Unicode whitespace, ASCII
  // case-folded, "surrealdb" accepted as an alias. Unknown names give nothing.
  static std::optional<BackendId> parse(std::string_view text);
  // The backend whose name() is exactly `name`.
  static std::optional<BackendId> named(std::string_view name);

  std::string_view name() const;

  friend constexpr auto operator<=>(BackendId, BackendId) = default;
  friend constexpr bool operator==(BackendId, BackendId) = default;

  Value value;
};

// Every backend, in that order.
inline constexpr std::array<BackendId, 4> kAllBackends{BackendId::Joplin, BackendId::Surreal, BackendId::Vertex,
                                                       BackendId::Local};

// The stores an ingest writes to when none is chosen: a fixed pair, since
// TAVRO_RAG_BACKENDS is a search setting.
inline constexpr std::array<BackendId, 2> kIngestBackends{BackendId::Joplin, BackendId::Surreal};
// Every store an ingest can write to when asked.
inline constexpr std::array<BackendId, 3> kIngestableBackends{BackendId::Joplin, BackendId::Surreal, BackendId::Local};

// Why no ingest writes to Vertex AI: documents reach a corpus through its
// import pipeline. Each front end adds what to do instead.
inline constexpr std::string_view kVertexIngestRefused = "vertex ingest goes through the GCS import pipeline (loomfeed)";

// How a search matches its query: as one phrase (the text must hold it,
// case-insensitively, as a substring) or as words (a document holding any of
// them matches, ranked by the store's own full-text relevance).
enum class MatchMode : std::uint8_t { Phrase, Words };

// What one backend did with one document.
enum class IngestOutcome : std::uint8_t { Created, Updated, Unchanged, Removed };
std::string_view name(IngestOutcome outcome);
// The outcome as a dry run reports it: what the ingest would do.
std::string_view planned_name(IngestOutcome outcome);

// The failure of one backend operation; its display text becomes a warning.
struct BackendError {
  enum class Kind : std::uint8_t {
    NotConfigured,
    Unreachable,
    Protocol,
    IngestUnsupported,
  };

  static BackendError not_configured(std::string m) { return {Kind::NotConfigured, std::move(m)}; }
  static BackendError unreachable(std::string m) { return {Kind::Unreachable, std::move(m)}; }
  static BackendError protocol(std::string m) { return {Kind::Protocol, std::move(m)}; }
  static BackendError ingest_unsupported(std::string m) {
    return {Kind::IngestUnsupported, std::move(m)};
  }

  // The kind's fixed prefix followed by the message.
  std::string display() const;

  friend bool operator==(const BackendError&, const BackendError&) = default;

  Kind kind = Kind::Protocol;
  std::string message;
};

// The failure of the command as a whole; only the driver turns it into an
// exit code.
struct RagError {
  enum class Kind : std::uint8_t { Usage, Io };

  static RagError usage(std::string m) { return {Kind::Usage, std::move(m)}; }
  static RagError io(std::string m) { return {Kind::Io, std::move(m)}; }

  const std::string& display() const { return message; }
  int exit_code() const { return kind == Kind::Usage ? 2 : 1; }

  Kind kind;
  std::string message;
};

// One file to ingest, as handed read-only to every backend.
struct Document {
  std::string doc_id;  // 32 lower-case hex digits derived from `path`
  std::string title;
  std::string body;
  std::string path;  // canonical absolute path (as typed when that fails)
};

// One search hit as a backend returns it, in the backend's own order.
struct RawHit {
  std::string id;
  std::string title;
  std::string snippet;

  friend bool operator==(const RawHit&, const RawHit&) = default;
};

// One ranked result. `backend` points at a fixed static name.
struct Hit {
  std::string_view backend;
  std::string id;
  std::string title;
  std::string snippet;
  double score = 0;
  // In a list of one hit per document (the words mode): every store that
  // holds it, in backend order, `backend` being the one whose title and
  // snippet are shown. Empty in a list of every finding (the phrase mode).
  std::vector<std::string_view> backends;
};

// One backend failure reported beside the results.
struct Warning {
  std::string_view backend;
  std::string message;

  friend bool operator==(const Warning&, const Warning&) = default;
};

struct SearchReport {
  std::string query;
  std::uint64_t limit = 0;
  std::vector<std::string_view> backends;
  std::vector<Hit> results;
  std::vector<Warning> warnings;
};

struct IngestBackendOutcome {
  std::string_view backend;
  std::string_view outcome;

  friend bool operator==(const IngestBackendOutcome&, const IngestBackendOutcome&) = default;
};

struct IngestDocReport {
  std::string path;
  std::string doc_id;
  std::vector<IngestBackendOutcome> outcomes;
};

// A file a folder walk met and left alone, or a folder it could not read.
struct SkippedEntry {
  std::string path;
  std::string reason;
};

struct IngestReport {
  std::vector<IngestDocReport> documents;
  std::vector<Warning> warnings;
  // Only an ingest that walked folders lists what it skipped.
  bool walked = false;
  std::vector<SkippedEntry> skipped;
};

// A slice of a stored document's text, counted in Unicode characters:
// `next_offset` is there while more of the text remains.
struct DocumentSlice {
  std::string_view backend;
  std::string id;
  std::string title;
  std::string body;
  std::uint64_t total_chars = 0;
  std::optional<std::uint64_t> next_offset;
};

}  // namespace tavro
