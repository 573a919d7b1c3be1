/*
 * Posts SQL to a server's /sql endpoint over HTTP; the result reader goes through the raw
 * executor, then parses the text it returned.
 */
#include "support/surreal_peer.h"

#include <stdexcept>

#include "backends/answer.h"

namespace tavro::testing {

std::string surreal_exec(const std::string& url, const std::string& ns, const std::string& sql,
                         const std::string& user, const std::string& pass) {
  HttpAgent agent;
  auto post = [&](const std::string& text) {
    HttpRequest r;
    r.method = "POST";
    r.url = url + "/sql";
    r.headers = {"Accept: application/json", "Surreal-NS: " + ns, "Surreal-DB: " + ns};
    r.body = text;
    // With an empty user no credentials are set, whatever `pass` holds.
    if (!user.empty()) {
      r.user = user;
      r.password = pass;
    }
    auto got = agent.send(r);
    if (!got) throw std::runtime_error("surreal_exec: " + http_error(std::move(got.error())).display());
    return got->body;
  };
  // Test names are plain words: no quoting needed.
  post("DEFINE NAMESPACE IF NOT EXISTS `" + ns + "`; DEFINE DATABASE IF NOT EXISTS `" + ns + "`;");
  return post(sql);
}

std::string surreal_result(const std::string& url, const std::string& ns, const std::string& sql) {
  // Owns the parsed document, so it must outlive `root` and `statements`.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto e = parser.parse(surreal_exec(url, ns, sql)).get(root)) throw std::runtime_error(simdjson::error_message(e));
  simdjson::dom::array statements = root.get_array().value();
  // Three statements give index 2; with none, the index wraps to the largest value, the lookup
  // fails and value() throws.
  return simdjson::minify(statements.at(statements.size() - 1)["result"].value());
}

}  // namespace tavro::testing
