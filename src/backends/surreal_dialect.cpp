#include "backends/surreal_dialect.h"

namespace tavro {

// The major version is the header's first run of digits.
std::optional<SurrealDialect> dialect_of_version(std::string_view version) {
  std::size_t at = version.find_first_of("0123456789");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = version.find_first_not_of("0123456789", at);
  std::string_view major = version.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (major == "2") return SurrealDialect::V2;
  if (major == "3") return SurrealDialect::V3;
  return std::nullopt;
}

// The version header says so when the server writes it; without one
// (--no-identification-headers), a parse error does: every dialect text the
// adapter builds parses in its own line, and each line wraps the parser's
// message in words of its own (2.x puts "There was a problem with the
// database: " before it), so only the parser's own "Parse error" is looked
// for, anywhere in the body.
bool refused_as_other_dialect(const StatusFailure& failure, SurrealDialect tried) {
  if (failure.status != 400) return false;
  if (auto spoken = dialect_of_version(failure.kept_header)) return *spoken != tried;
  return failure.body.find("Parse error") != std::string::npos;
}

}  // namespace tavro
