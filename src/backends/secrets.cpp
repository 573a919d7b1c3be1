#include "backends/secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/json_write.h"
#include "text/url_encode.h"
#include "text/utf8.h"

namespace tavro {

namespace {

constexpr std::string_view kMask = "***";

bool word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

// Calls `visit(at)` for every occurrence of `pattern` in `text`, overlapping
// ones too, from left to right, until it returns false. Knuth-Morris-Pratt,
// so the cost is linear in the text however the pattern repeats itself: a
// fresh search from each candidate position would cost text times pattern
// on a body that almost matches everywhere.
template <class Visit>
void each_occurrence(std::string_view text, std::string_view pattern, Visit visit) {
  // border[i]: the longest proper prefix of pattern[0..i] that also ends it.
  std::vector<std::size_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  std::size_t k = 0;  // bytes of the pattern matched so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (k == 0) {
      // Nothing under way: skip straight to where the pattern could start,
      // which keeps the usual body without the secret at memchr speed.
      const void* next = std::memchr(text.data() + i, pattern[0], text.size() - i);
      if (next == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const char*>(next) - text.data());
    }
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      if (!visit(i + 1 - k)) return;
      k = border[k - 1];
    }
  }
}

// Whether the occurrence of `length` bytes at `at` stands as a word.
bool alone(std::string_view text, std::size_t at, std::size_t length) {
  std::size_t end = at + length;
  return (at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]))) &&
         (end == text.size() || !word_byte(static_cast<unsigned char>(text[end])));
}

// The longest a text of `size` bytes can grow when a secret of `length`
// bytes is masked in it: size / length occurrences at most, each now a mask.
std::size_t longest_masked(std::size_t size, std::size_t length) {
  return length >= kMask.size() ? size : size + size / length * (kMask.size() - length);
}

// One pass from left to right; `every` masks each occurrence. After a mask
// the pass goes on past the occurrence it hid, and an occurrence right behind
// one has the mask's "*", no word byte, before it. The result is built anew:
// replacing in place would move the rest of the text for every occurrence.
std::string mask_pass(std::string text, std::string_view secret, bool every) {
  std::string out;
  std::size_t copied = 0;  // `text` before this is in `out`, masks included
  each_occurrence(text, secret, [&](std::size_t at) {
    if (at < copied) return true;  // overlaps the occurrence just masked
    std::size_t end = at + secret.size();
    bool left = at == copied || !word_byte(static_cast<unsigned char>(text[at - 1]));
    bool right = end == text.size() || !word_byte(static_cast<unsigned char>(text[end]));
    if (every || (left && right)) {
      // Room for the longest result at once: growing it would write every
      // byte again into fresh memory, which costs here more than the scan.
      if (copied == 0) out.reserve(longest_masked(text.size(), secret.size()));
      out.append(text, copied, at - copied).append(kMask);
      copied = end;
    }
    return true;
  });
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

bool exposed(std::string_view text, std::string_view secret) {
  bool found = false;
  each_occurrence(text, secret, [&](std::size_t at) {
    found = alone(text, at, secret.size());
    return !found;
  });
  return found;
}

std::string mask_one(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  bool every = secret.size() >= kLongSecret;
  text = mask_pass(std::move(text), secret, every);
  // Copies of a secret glued to one another can leave one standing alone
  // once its neighbour is masked: then none of them is left.
  if (!every && exposed(text, secret)) text = mask_pass(std::move(text), secret, true);
  return text;
}

// How JSON writers spell a string's characters. Beyond the escapes every
// writer uses (quote, backslash, control characters), some escape non-ASCII
// (Python, .NET, Jackson), "/" (PHP), "<", ">", "&", U+2028 and U+2029 (Go),
// or everything; in lower- or upper-case hex.
struct JsonStyle {
  bool upper = false, non_ascii = false, slash = false, html = false, all = false;
};

// `text` (valid UTF-8) as a JSON string's content in `style`.
std::string json_spelling(std::string_view text, JsonStyle style) {
  std::string out;
  auto unit = [&](std::uint32_t u) { out += style.upper ? fmt::format("\\u{:04X}", u) : fmt::format("\\u{:04x}", u); };
  auto escaped = [&](char32_t cp) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t from = i;
    char32_t cp = next_code_point(text, i);
    if (style.all) {
      escaped(cp);
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x20) {
      std::string quoted = json_str(text.substr(from, i - from));
      if (quoted.size() == 4) {
        out.append(quoted, 1, 2);  // \n, \t and the like
      } else {
        escaped(cp);
      }
    } else if (cp == '/' && style.slash) {
      out.append("\\/");
    } else if ((style.html && (cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029)) ||
               (cp >= 0x80 && style.non_ascii)) {
      escaped(cp);
    } else {
      out.append(text, from, i - from);
    }
  }
  return out;
}

// Every byte as %XX.
std::string percent_every_byte(std::string_view text, bool upper) {
  std::string out;
  for (unsigned char b : text) out += upper ? fmt::format("%{:02X}", b) : fmt::format("%{:02x}", b);
  return out;
}

std::string lower_hex_escapes(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size(); at = text.find('%', at + 1)) {
    for (std::size_t k = at + 1; k <= at + 2; ++k) text[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
  }
  return text;
}

}  // namespace

std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) text = mask_one(std::move(text), secret);
  return text;
}

std::vector<std::string> spellings(std::string_view secret) {
  std::vector<std::string> out;
  if (secret.empty()) return out;
  auto add = [&](std::string s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  for (const std::string& form : {std::string(secret), percent_decode(secret)}) {
    add(form);
    if (!is_valid_utf8(form)) continue;
    for (int bits = 0; bits < 16; ++bits) {
      add(json_spelling(form, {.upper = (bits & 1) != 0, .non_ascii = (bits & 2) != 0, .slash = (bits & 4) != 0,
                               .html = (bits & 8) != 0}));
    }
    add(json_spelling(form, {.all = true}));
    add(json_spelling(form, {.upper = true, .all = true}));
  }
  std::string encoded = percent_encode(secret);
  add(encoded);
  add(lower_hex_escapes(encoded));
  add(percent_every_byte(secret, true));
  add(percent_every_byte(secret, false));
  return out;
}

std::string mask_every_spelling(std::string text, std::initializer_list<std::string_view> secrets) {
  std::vector<std::string> all;
  for (std::string_view secret : secrets) {
    for (std::string& s : spellings(secret)) all.push_back(std::move(s));
  }
  // The longest first: a spelling that holds another is masked whole.
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& s : all) text = mask_one(std::move(text), s);
  return text;
}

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

BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets) {
  // Only a service's own words can carry a secret back; the client's
  // descriptions of transport failures hold the URL at most.
  if (error.kind == BackendError::Kind::Protocol) error.message = mask_every_spelling(std::move(error.message), secrets);
  error.message = mask_url_passwords(std::move(error.message));
  return error;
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
