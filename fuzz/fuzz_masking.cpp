// Masking secrets in messages: a secret never survives where it stands as a
// word (or anywhere, when it is long), text without it is left alone, and no
// URL keeps the password of its user part.

#include "backends/answer.h"
#include "backends/secrets.h"
#include "fuzz_support.h"

using namespace tavro;

namespace {

bool word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

// An occurrence of `secret` in `text` that masking must have caught.
bool exposed(std::string_view text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    std::size_t end = at + secret.size();
    bool alone = (at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]))) &&
                 (end == text.size() || !word_byte(static_cast<unsigned char>(text[end])));
    if (alone || secret.size() >= kLongSecret) return true;
  }
  return false;
}

}  // namespace

// Input: the secret, a NUL, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [secret, text] = fuzz::split_first_nul(fuzz::bytes(data, size));

  std::string masked = mask_secrets(std::string(text), {secret});
  if (secret.empty() || text.find(secret) == std::string_view::npos) FUZZ_CHECK(masked == text);
  // A secret made partly of the mask itself could be rebuilt by it.
  if (!secret.empty() && secret.find('*') == std::string_view::npos) FUZZ_CHECK(!exposed(masked, secret));

  std::string urls = mask_url_passwords(std::string(text));
  if (text.find("://") == std::string_view::npos) FUZZ_CHECK(urls == text);
  FUZZ_CHECK(mask_url_passwords(urls) == urls);
  if (auto pw = url_password(urls)) FUZZ_CHECK(*pw == "***");

  // The message of a status failure is masked before it is cut, so no long
  // secret survives the cut, not even one the cut would have split.
  BackendError e = http_error(StatusFailure{500, std::string(text)}, {secret});
  if (secret.size() >= kLongSecret && is_valid_utf8(secret) && secret.find('*') == std::string_view::npos &&
      std::string(text).find(secret) != std::string::npos) {
    FUZZ_CHECK(e.message.find(secret) == std::string::npos);
  }
  return 0;
}
