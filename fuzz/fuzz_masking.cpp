// Masking secrets in messages: a secret never survives where it stands as a
// word (or anywhere, when it is long), text without it is left alone, and no
// URL keeps the password of its user part. The masking functions give
// exactly what the straightforward forms below give, on every input.

#include "backends/answer.h"
#include "text/mask.h"
#include "text/url_password.h"
#include "fuzz_support.h"
#include "text/utf8.h"

#include <cctype>

using namespace tavro;

namespace {

// The word rule, straightforwardly: the character on each side of an
// occurrence (bytes that are not UTF-8 count as a word character) is a word
// character, unless it is the last of an escape ("\n", "%22", "\u0022").
bool word_character_at(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t len = 1; len <= 4; ++len) {
    if (to < len || to - len < from) break;
    std::string_view cp = text.substr(to - len, len);
    std::size_t pos = 0;
    if (is_valid_utf8(cp) && (next_code_point(cp, pos), pos == cp.size())) return is_word_character(next_code_point(cp, pos = 0));
  }
  return true;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  if (static_cast<unsigned char>(text[at - 1]) < 0x80) {
    if (!is_word_character(static_cast<unsigned char>(text[at - 1]))) return false;
    if (at >= 2 && text[at - 2] == '\\') return false;
    if (at >= 3 && text[at - 3] == '%' && is_hex(text[at - 2])) return false;
    if (at >= 6 && text[at - 6] == '\\' && text[at - 5] == 'u' && is_hex(text[at - 4]) && is_hex(text[at - 3]) &&
        is_hex(text[at - 2]) && is_hex(text[at - 1])) {
      return false;
    }
    return true;
  }
  return word_character_at(text, 0, at);
}

bool word_after(std::string_view text, std::size_t end) {
  if (end == text.size()) return false;
  for (std::size_t len = 1; len <= 4 && end + len <= text.size(); ++len) {
    std::string_view cp = text.substr(end, len);
    std::size_t pos = 0;
    if (is_valid_utf8(cp) && (next_code_point(cp, pos), pos == cp.size())) return is_word_character(next_code_point(cp, pos = 0));
  }
  return true;
}

bool reference_alone(std::string_view text, std::size_t at, std::size_t length) {
  return !word_before(text, at) && !word_after(text, at + length);
}

// An occurrence of `secret` in `text` that masking must have caught.
bool exposed(std::string_view text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    if (reference_alone(text, at, secret.size()) || secret.size() >= kLongSecret) return true;
  }
  return false;
}

// The straightforward form of mask_secrets, replacing in place and searching
// again after each occurrence: the fast one must give the same text. It takes
// time quadratic in the text, so it only checks inputs of moderate size.
std::string reference_mask_pass(std::string text, std::string_view secret, bool every) {
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    if (every || reference_alone(text, at, secret.size())) {
      text.replace(at, secret.size(), "***");
      at = text.find(secret, at + 3);
    } else {
      at = text.find(secret, at + 1);
    }
  }
  return text;
}

bool reference_exposed(std::string_view text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    if (reference_alone(text, at, secret.size())) return true;
  }
  return false;
}

std::string reference_mask_secrets(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  bool every = secret.size() >= kLongSecret;
  text = reference_mask_pass(std::move(text), secret, every);
  if (!every && reference_exposed(text, secret)) text = reference_mask_pass(std::move(text), secret, true);
  return text;
}

// The straightforward form of mask_url_passwords.
std::pair<std::size_t, std::size_t> reference_password_part(std::string_view text, std::size_t from) {
  constexpr std::pair<std::size_t, std::size_t> kNone{std::string_view::npos, std::string_view::npos};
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
  if (at == std::string_view::npos) return kNone;
  at += from;
  std::size_t colon = text.find(':', from);
  if (colon == std::string_view::npos || colon >= at || colon + 1 == at) return kNone;
  return {colon + 1, at};
}

std::string reference_mask_url_passwords(std::string text) {
  for (std::size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    auto [begin, end] = reference_password_part(text, sep + 3);
    if (begin != std::string::npos) text.replace(begin, end - begin, "***");
  }
  return text;
}

constexpr std::size_t kReferenceLimit = 64 * 1024;

}  // namespace

// Input: the secret, a NUL, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [secret, text] = fuzz::split_first_nul(fuzz::bytes(data, size));

  std::string masked = mask_secrets(std::string(text), {secret});
  if (text.size() < kReferenceLimit) FUZZ_CHECK(masked == reference_mask_secrets(std::string(text), secret));
  if (secret.empty() || text.find(secret) == std::string_view::npos) FUZZ_CHECK(masked == text);
  // A secret made partly of the mask itself could be rebuilt by it.
  if (!secret.empty() && secret.find('*') == std::string_view::npos) FUZZ_CHECK(!exposed(masked, secret));

  // Every spelling: the secret never survives as it stands either.
  if (text.size() < kReferenceLimit && !secret.empty() && secret.find('*') == std::string_view::npos) {
    FUZZ_CHECK(!exposed(mask_every_spelling(std::string(text), {secret}), secret));
  }

  std::string urls = mask_url_passwords(std::string(text));
  if (text.size() < kReferenceLimit) FUZZ_CHECK(urls == reference_mask_url_passwords(std::string(text)));
  if (text.find("://") == std::string_view::npos) FUZZ_CHECK(urls == text);
  FUZZ_CHECK(mask_url_passwords(urls) == urls);
  if (auto pw = url_password(urls)) FUZZ_CHECK(*pw == "***");

  // The message of a status failure is masked before it is cut, so no long
  // secret survives the cut, not even one the cut would have split.
  BackendError e = http_error(StatusFailure{500, std::string(text), {}}, {secret});
  if (secret.size() >= kLongSecret && is_valid_utf8(secret) && secret.find('*') == std::string_view::npos &&
      std::string(text).find(secret) != std::string::npos) {
    FUZZ_CHECK(e.message.find(secret) == std::string::npos);
  }
  return 0;
}
