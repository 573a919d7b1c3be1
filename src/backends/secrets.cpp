#include "backends/secrets.h"

namespace tavro {

BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets) {
  // Only a service's own words can carry a secret back; the client's
  // descriptions of transport failures never hold one.
  if (error.kind != BackendError::Kind::Protocol) return error;
  for (std::string_view secret : secrets) {
    // Masking a secret of a character or three would mangle the whole text
    // while protecting next to nothing.
    if (secret.size() < kMinRedacted) continue;
    for (auto at = error.message.find(secret); at != std::string::npos; at = error.message.find(secret, at + 3)) {
      error.message.replace(at, secret.size(), "***");
    }
  }
  return error;
}

std::string basic_credentials(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  bytes.reserve(user.size() + 1 + password.size());
  bytes.append(user).append(":").append(password);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace tavro
