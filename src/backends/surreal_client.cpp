#include "backends/surreal_client.h"

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "backends/answer.h"
#include "backends/credentials.h"
#include "backends/surreal_answer.h"
#include "text/url_encode.h"

namespace tavro {

std::expected<void, BackendError> SurrealClient::sql(std::string_view text, JsonDoc& doc, SurrealDialect tried,
                                                       bool* refused) const {
  if (refused) *refused = false;
  // The URL goes into the request line, namespace and database into
  // headers: a line break there would add headers of its own or split the
  // request, so such a value is refused before anything is sent, and only
  // the setting's name is shown.
  for (auto [name, value] : {std::pair<const char*, const std::string&>{"SURREAL_URL", cfg_.surreal_url},
                             std::pair<const char*, const std::string&>{"SURREAL_NS", cfg_.surreal_ns},
                             std::pair<const char*, const std::string&>{"SURREAL_DB", cfg_.surreal_db}}) {
    if (!header_safe(value)) {
      return std::unexpected(BackendError::not_configured(
          fmt::format("{} must not contain control characters such as line breaks", name)));
    }
  }
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(cfg_.surreal_url, "/sql");
  request.headers = {
      "Accept: application/json",
      "Surreal-NS: " + cfg_.surreal_ns,
      "Surreal-DB: " + cfg_.surreal_db,
      "NS: " + cfg_.surreal_ns,
      "DB: " + cfg_.surreal_db,
  };
  request.body = text;
  request.content_type = "text/plain; charset=utf-8";
  if (cfg_.surreal_user && cfg_.surreal_pass) {
    request.user = cfg_.surreal_user;
    request.password = cfg_.surreal_pass;
  }
  request.keep_header = "surreal-version";
  auto [pass, basic, url_pw, url_basic] = secrets();
  auto exchange = agent_.send(request);
  // Every answer that names the server's line teaches its dialect.
  const std::string* version = exchange ? &exchange->kept_header : nullptr;
  auto* failure = exchange ? nullptr : std::get_if<StatusFailure>(&exchange.error());
  if (failure) version = &failure->kept_header;
  if (version) {
    if (auto spoken = dialect_of_version(*version)) learn(*spoken);
  }
  if (refused && tried != SurrealDialect::Unknown && failure) *refused = refused_as_other_dialect(*failure, tried);
  return read_answer(std::move(exchange), "SurrealDB", {basic, pass, url_basic, url_pw}, doc);
}

std::array<std::string, 4> SurrealClient::secrets() const {
  std::array<std::string, 4> out;
  if (cfg_.surreal_pass) {
    out[0] = *cfg_.surreal_pass;
    if (cfg_.surreal_user) out[1] = basic_credentials(*cfg_.surreal_user, *cfg_.surreal_pass);
  }
  auto [url_pw, url_basic] = url_secrets(cfg_.surreal_url);
  out[2] = std::move(url_pw);
  out[3] = std::move(url_basic);
  return out;
}

BackendError SurrealClient::protect(BackendError error) const {
  // The password never reaches a warning, even when the server echoes it,
  // alone or as the Basic credentials it was sent in; the same holds for a
  // password written into the URL's user part.
  auto [pass, basic, url_pw, url_basic] = secrets();
  return redact(std::move(error), {basic, pass, url_basic, url_pw});
}

std::expected<void, BackendError> SurrealClient::record_sql(const std::function<std::string(SurrealDialect)>& text,
                                                             JsonDoc& doc) const {
  SurrealDialect known = dialect();
  SurrealDialect tried = known == SurrealDialect::V3 ? SurrealDialect::V3 : SurrealDialect::V2;
  bool refused = false;
  auto sent = sql(text(tried), doc, tried == SurrealDialect::V2 ? tried : SurrealDialect::Unknown, &refused);
  if (refused) {
    // The 3.x text is sent at once; only its success proves the line.
    auto again = sql(text(SurrealDialect::V3), doc);
    if (again) learn(SurrealDialect::V3);
    return again;
  }
  // A 2.x text went through: only a 2.x server parses type::thing.
  if (sent && dialect() == SurrealDialect::Unknown) {
    learn(SurrealDialect::V2);
  }
  return sent;
}

std::expected<void, BackendError> SurrealClient::execute(std::string_view text) const {
  // Every statement must have run. One the server did not run because
  // another transaction touched the same keys (a full-text index being
  // built concurrently over the table, on 2.x) says it can be retried: the
  // text is sent again (its statements are idempotent), a few times, while
  // the server answers quickly enough that retrying cannot hold a run long.
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    JsonDoc answer;
    if (auto sent = sql(text, answer); !sent) return sent;
    std::string said;
    auto ran = surreal_every_result(answer, &said);
    if (ran) return {};
    if (attempt < 4 && said.find("This transaction can be retried") != std::string::npos &&
        std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
      continue;
    }
    return std::unexpected(protect(std::move(ran.error())));
  }
}

}  // namespace tavro
