/*
 * Lowers pure ASCII in place and hands any other text to ICU. When ICU reports a failure, the
 * caller gets the text back unchanged.
 */
#include "text/lower.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace tavro {

std::string unicode_lower(std::string_view text) {
  // ASCII lowers by itself, without touching ICU's code and tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls return at once on a status that already holds a failure, so the overflow must be
    // cleared before retrying.
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // Lowering can lengthen a text: U+0130 grows from two bytes to three. On overflow ICU
      // returns the full length needed, so the second attempt fits.
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace tavro
