// Which SurrealQL a SurrealDB server speaks, and how the adapter learns it:
// 2.x and 3.x name some functions differently (type::thing became
// type::record), and the texts that name a record must be sent in the
// server's own dialect.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backends/http.h"

namespace tavro {

enum class SurrealDialect : std::uint8_t { Unknown, V2, V3 };

// The dialect of the SurrealDB server at a URL, kept past one adapter
// object. A command-line run builds its objects once, so each keeps its
// own; the MCP server builds them anew for every call and hands them one
// of these for the whole session, so the dialect is learnt once per
// session. Safe to share between threads.
class SurrealDialectMemory {
 public:
  SurrealDialect dialect(std::string_view url) const {
    std::lock_guard lock(mutex_);
    return url == url_ ? dialect_ : SurrealDialect::Unknown;
  }
  void learn(std::string_view url, SurrealDialect dialect) {
    std::lock_guard lock(mutex_);
    url_ = url;
    dialect_ = dialect;
  }

 private:
  mutable std::mutex mutex_;
  std::string url_;
  SurrealDialect dialect_ = SurrealDialect::Unknown;
};

// The dialect a surreal-version header names ("surrealdb-2.6.0" on 2.x,
// "surrealdb-3.0.2" or with a slash on 3.x), if it names one.
std::optional<SurrealDialect> dialect_of_version(std::string_view version);

// Whether a server refused a text written in dialect `tried` because it
// speaks the other one.
bool refused_as_other_dialect(const StatusFailure& failure, SurrealDialect tried);

}  // namespace tavro
