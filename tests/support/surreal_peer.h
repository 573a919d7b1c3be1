// Talks to the SurrealDB test engine directly, to fill and inspect tables
// around the code under test.
#pragma once

#include <string>

namespace tavro::testing {

// Runs `sql` in namespace/database `ns`/`ns` and returns the raw JSON answer;
// throws when the exchange fails. The namespace and database are defined
// first (in a request of their own), since a 3.x server makes neither by
// itself.
std::string surreal_exec(const std::string& url, const std::string& ns, const std::string& sql,
                         const std::string& user = "", const std::string& pass = "");

// The compact JSON of the last statement's "result" after running `sql`.
std::string surreal_result(const std::string& url, const std::string& ns, const std::string& sql);

}  // namespace tavro::testing
