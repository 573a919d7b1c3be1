#include "backends/answer.h"

#include <fmt/format.h>

#include "backends/credentials.h"
#include "text/mask.h"
#include "text/url_password.h"
#include "text/utf8.h"

namespace tavro {

BackendError http_error(HttpFailure failure, Secrets secrets) {
  if (auto* t = std::get_if<TransportFailure>(&failure)) {
    return BackendError::unreachable(std::move(t->description));
  }
  auto& s = std::get<StatusFailure>(failure);
  // Masked whole, then cut: a secret across the cut leaves nothing behind.
  std::string text = mask_url_passwords(mask_every_spelling(lossy_utf8(s.body), secrets));
  return BackendError::protocol(
      fmt::format("HTTP {}: {}", s.status, first_code_points(text, 200)));
}

BackendError exchange_error(HttpFailure failure, std::string_view service, Secrets secrets) {
  auto* t = std::get_if<TransportFailure>(&failure);
  BackendError error =
      t && t->too_large ? BackendError::protocol(fmt::format("answer from {} too large: {}", service, t->description))
      : t && t->in_body ? BackendError::protocol(fmt::format("bad JSON from {}: {}", service, t->description))
                        : http_error(std::move(failure), secrets);
  return redact(std::move(error), secrets);
}

BackendError bad_json(std::string_view service, std::string_view fault) {
  return BackendError::protocol(fmt::format("bad JSON from {}: {}", service, fault));
}

std::expected<void, BackendError> read_answer(std::expected<HttpResponse, HttpFailure> exchange,
                                              std::string_view service, Secrets secrets, JsonDoc& doc) {
  if (!exchange) return std::unexpected(exchange_error(std::move(exchange.error()), service, secrets));
  if (auto fault = read_json(doc, std::move(exchange->body))) {
    return std::unexpected(bad_json(service, *fault));
  }
  return {};
}

}  // namespace tavro
