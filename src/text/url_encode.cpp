/*
 * Percent-encodes and decodes text byte by byte and joins a base URL to a path. Decoding restores
 * whatever encoding wrote.
 */
#include "text/url_encode.h"

#include "text/escapes.h"

namespace tavro {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the longest result, where each byte becomes three, as "/" becomes "%2F".
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Adds no slash of its own, so `path` must bring one; a base of nothing but slashes becomes empty.
std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out;
  out.reserve(base.size() + path.size());
  out.append(base).append(path);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A negative number means no valid escape: the "%" is copied alone and the next character
    // looked at afresh, so "%%41" gives "%A".
    if (long byte = text[i] == '%' ? hex_number(text, i + 1, 2) : -1; byte >= 0) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace tavro
