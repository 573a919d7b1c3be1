/*
 * Translates the record enumerations into the fixed words that reports and warnings show, and
 * backend words back into identities. Parsing normalises its text and hands it to an exact lookup,
 * which compares it with what name() gives for each entry of kAllBackends, so a backend's spelling
 * lives in one switch.
 */
#include "records/records.h"

#include "text/utf8.h"

namespace tavro {

std::optional<BackendId> BackendId::parse(std::string_view text) {
  std::string name(trim_unicode_space(text));
  if (name.empty()) return std::nullopt;
  for (char& c : name) {
    // Folding A to Z alone leaves the bytes of multi-byte UTF-8 characters as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The lookup knows only "surreal", so " SurrealDB ", by now "surrealdb", has to be caught here.
  if (name == "surrealdb") return Surreal;
  return named(name);
}

std::optional<BackendId> BackendId::named(std::string_view name) {
  for (BackendId id : kAllBackends) {
    if (id.name() == name) return id;
  }
  return std::nullopt;
}

std::string_view BackendId::name() const {
  switch (value) {
    case Joplin: return "joplin";
    case Surreal: return "surreal";
    case Vertex: return "vertex";
    case Local: return "local";
  }
  // Reached only if value holds none of the enumerators.
  return "";
}

std::string_view name(IngestOutcome outcome) {
  switch (outcome) {
    case IngestOutcome::Created: return "created";
    case IngestOutcome::Updated: return "updated";
    case IngestOutcome::Unchanged: return "unchanged";
    case IngestOutcome::Removed: return "removed";
  }
  return "";
}

std::string_view planned_name(IngestOutcome outcome) {
  switch (outcome) {
    case IngestOutcome::Created: return "would create";
    case IngestOutcome::Updated: return "would update";
    case IngestOutcome::Unchanged: return "unchanged";
    case IngestOutcome::Removed: return "would remove";
  }
  return "";
}

std::string BackendError::display() const {
  std::string_view prefix;
  switch (kind) {
    case Kind::NotConfigured: prefix = "not configured: "; break;
    case Kind::Unreachable: prefix = "unreachable: "; break;
    case Kind::Protocol: prefix = "protocol error: "; break;
    case Kind::IngestUnsupported: prefix = "ingest unsupported: "; break;
  }
  std::string out;
  out.reserve(prefix.size() + message.size());
  out.append(prefix).append(message);
  return out;
}

}  // namespace tavro
