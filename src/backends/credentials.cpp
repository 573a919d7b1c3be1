#include "backends/credentials.h"

#include <utility>

#include "text/base64.h"
#include "text/mask.h"
#include "text/url_encode.h"
#include "text/url_password.h"

namespace tavro {

std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string bytes;
  bytes.reserve(user.size() + 1 + password.size());
  bytes.append(user).append(":").append(password);
  return base64(bytes);
}

std::array<std::string, 2> url_secrets(std::string_view url) {
  std::array<std::string, 2> out;
  auto pw = url_password(url);
  if (!pw) return out;
  out[0] = std::string(*pw);
  // libcurl sends the user part, percent-decoded, as HTTP Basic credentials.
  std::size_t from = url.find("://") + 3;
  std::size_t colon = url.find(':', from);
  out[1] = basic_credentials(percent_decode(url.substr(from, colon - from)), percent_decode(*pw));
  return out;
}

BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets) {
  // Only a service's own words can carry a secret back; the client's
  // descriptions of transport failures hold the URL at most.
  if (error.kind == BackendError::Kind::Protocol) error.message = mask_every_spelling(std::move(error.message), secrets);
  error.message = mask_url_passwords(std::move(error.message));
  return error;
}

}  // namespace tavro
