// Percent-encoding for URL query values: only unreserved characters and %XX
// come out, and decoding gives back the input bytes, whatever they are.

#include "text/url_encode.h"
#include "fuzz_support.h"

using namespace tavro;

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int upper_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  std::string encoded = percent_encode(text);

  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c != '%') {
      FUZZ_CHECK(unreserved(c));
      decoded += c;
      continue;
    }
    FUZZ_CHECK(i + 2 < encoded.size());
    int hi = upper_hex(encoded[i + 1]), lo = upper_hex(encoded[i + 2]);
    FUZZ_CHECK(hi >= 0 && lo >= 0);
    char byte = static_cast<char>(hi * 16 + lo);
    // An unreserved byte is never encoded: one text, one encoding.
    FUZZ_CHECK(!unreserved(byte));
    decoded += byte;
    i += 2;
  }
  FUZZ_CHECK(decoded == text);
  return 0;
}
