#include "text/url_password.h"

#include <cstddef>
#include <utility>

#include "text/mask.h"

namespace tavro {

namespace {

constexpr std::pair<std::size_t, std::size_t> kNoPassword{std::string_view::npos, std::string_view::npos};

// The non-empty password of the URL whose authority starts at `from` (just
// after "://"), as [begin, end); kNoPassword when it has none. The authority
// runs to the first byte no authority holds; its user part ends at the last
// "@" in it and its password starts after the first ":" of that part.
std::pair<std::size_t, std::size_t> password_part(std::string_view text, std::size_t from) {
  std::size_t colon = std::string_view::npos, at = std::string_view::npos;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
        static_cast<unsigned char>(c) <= 0x20) {
      break;
    }
    if (c == ':' && colon == std::string_view::npos) colon = i;
    if (c == '@') at = i;
  }
  if (at == std::string_view::npos || colon == std::string_view::npos || colon >= at || colon + 1 == at) {
    return kNoPassword;
  }
  return {colon + 1, at};
}

}  // namespace

std::string mask_url_passwords(std::string text) {
  std::string out;
  std::size_t copied = 0;  // `text` before this is in `out`, masks included
  // An authority stops at the first "/", so the next "://" starts on its last
  // byte at the earliest: no byte is read by more than one authority, and the
  // whole takes time linear in the text.
  for (std::size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    auto [begin, end] = password_part(text, sep + 3);
    if (begin == std::string::npos) continue;
    // Each URL takes six bytes at least ("://:p@"), its mask adds two at most.
    if (copied == 0) out.reserve(text.size() + text.size() / 3);
    out.append(text, copied, begin - copied).append(kMask);
    copied = end;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

std::optional<std::string_view> url_password(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto [begin, end] = password_part(url, sep + 3);
  if (begin == std::string_view::npos) return std::nullopt;
  return url.substr(begin, end - begin);
}

}  // namespace tavro
