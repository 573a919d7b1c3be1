#include "backends/secrets.h"

#include <utility>

namespace tavro {

namespace {

bool word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

// Whether the occurrence of `length` bytes at `at` stands as a word.
bool alone(std::string_view text, std::size_t at, std::size_t length) {
  std::size_t end = at + length;
  return (at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]))) &&
         (end == text.size() || !word_byte(static_cast<unsigned char>(text[end])));
}

// One pass from left to right; `every` masks each occurrence.
std::string mask_pass(std::string text, std::string_view secret, bool every) {
  static constexpr std::string_view kMask = "***";
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    if (every || alone(text, at, secret.size())) {
      text.replace(at, secret.size(), kMask);
      at = text.find(secret, at + kMask.size());
    } else {
      at = text.find(secret, at + 1);
    }
  }
  return text;
}

bool exposed(std::string_view text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    if (alone(text, at, secret.size())) return true;
  }
  return false;
}

}  // namespace

std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    bool every = secret.size() >= kLongSecret;
    text = mask_pass(std::move(text), secret, every);
    // Copies of a secret glued to one another can leave one standing alone
    // once its neighbour is masked: then none of them is left.
    if (!every && exposed(text, secret)) text = mask_pass(std::move(text), secret, true);
  }
  return text;
}

namespace {

// The user part of the URL whose authority starts at `from` (just after
// "://"): [begin, at) where `at` is the "@" ending it; npos when none.
std::pair<std::size_t, std::size_t> user_part(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size()) {
    char c = text[end];
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
        static_cast<unsigned char>(c) <= 0x20) {
      break;
    }
    ++end;
  }
  std::size_t at = text.substr(from, end - from).rfind('@');
  if (at == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
  return {from, from + at};
}

// The non-empty password of the URL whose authority starts at `from`, as
// [begin, end); npos when it has none.
std::pair<std::size_t, std::size_t> password_part(std::string_view text, std::size_t from) {
  constexpr std::pair<std::size_t, std::size_t> kNone{std::string_view::npos, std::string_view::npos};
  auto [begin, at] = user_part(text, from);
  if (begin == std::string_view::npos) return kNone;
  std::size_t colon = text.find(':', begin);
  if (colon == std::string_view::npos || colon >= at || colon + 1 == at) return kNone;
  return {colon + 1, at};
}

}  // namespace

std::string mask_url_passwords(std::string text) {
  for (std::size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    auto [begin, end] = password_part(text, sep + 3);
    if (begin != std::string::npos) text.replace(begin, end - begin, "***");
  }
  return text;
}

std::optional<std::string_view> url_password(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto [begin, end] = password_part(url, sep + 3);
  if (begin == std::string_view::npos) return std::nullopt;
  return url.substr(begin, end - begin);
}

BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets) {
  // Only a service's own words can carry a secret back; the client's
  // descriptions of transport failures hold the URL at most.
  if (error.kind == BackendError::Kind::Protocol) error.message = mask_secrets(std::move(error.message), secrets);
  error.message = mask_url_passwords(std::move(error.message));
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
