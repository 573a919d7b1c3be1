#include "backends/secrets.h"

#include <algorithm>
#include <array>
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

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether a word goes on right before `at`: a word character ends there
// (bytes that are not UTF-8 count as one), and it is not the last of an
// escape ("\n", "%22", "\u0022"), which stands for some other character.
bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  auto b = static_cast<unsigned char>(text[at - 1]);
  if (b < 0x80) {
    if (!is_word_character(b)) return false;
    bool escaped = (at >= 2 && text[at - 2] == '\\') ||
                   (at >= 3 && text[at - 3] == '%' && is_hex_digit(text[at - 2])) ||
                   (at >= 6 && text.substr(at - 6, 2) == "\\u" &&
                    std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) - 4, text.begin() + static_cast<std::ptrdiff_t>(at),
                                is_hex_digit));
    return !escaped;
  }
  std::size_t lead = at - 1;
  while (lead > 0 && at - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  std::string_view last = text.substr(lead, at - lead);
  if (!is_valid_utf8(last)) return true;
  std::size_t pos = 0;
  return is_word_character(next_code_point(last, pos));
}

// Whether a word goes on from `end`.
bool word_after(std::string_view text, std::size_t end) {
  if (end == text.size()) return false;
  auto b = static_cast<unsigned char>(text[end]);
  if (b < 0x80) return is_word_character(b);
  std::string_view next = text.substr(end, 4);
  std::size_t size = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (size > next.size() || !is_valid_utf8(next.substr(0, size))) return true;
  std::size_t pos = 0;
  return is_word_character(next_code_point(next, pos));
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
  return !word_before(text, at) && !word_after(text, at + length);
}

// The longest a text of `size` bytes can grow when a secret of `length`
// bytes is masked in it: size / length occurrences at most, each now a mask.
std::size_t longest_masked(std::size_t size, std::size_t length) {
  return length >= kMask.size() ? size : size + size / length * (kMask.size() - length);
}

// One pass from left to right; `every` masks each occurrence. After a mask
// the pass goes on past the occurrence it hid, and an occurrence right behind
// one has the mask's "*", no word byte, before it. The result is built
// anew: replacing in place would move the rest of the text for every
// occurrence.
std::string mask_pass(std::string text, std::string_view secret, bool every, bool& masked) {
  std::string out;
  std::size_t copied = 0;  // `text` before this is in `out`, masks included
  each_occurrence(text, secret, [&](std::size_t at) {
    if (at < copied) return true;  // overlaps the occurrence just masked
    std::size_t end = at + secret.size();
    // Before `copied` stands a mask, which ends no word.
    bool left = !word_before(std::string_view(text).substr(copied), at - copied);
    bool right = !word_after(text, end);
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
  masked = true;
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

// `secret` masked where it stands as a word, or everywhere with `every`;
// `masked` turns true when anything was.
std::string mask_one(std::string text, std::string_view secret, bool every, bool& masked) {
  if (secret.empty()) return text;
  every = every || secret.size() >= kLongSecret;
  text = mask_pass(std::move(text), secret, every, masked);
  // Copies of a secret glued to one another can leave one standing alone
  // once its neighbour is masked: then none of them is left.
  if (!every && exposed(text, secret)) text = mask_pass(std::move(text), secret, true, masked);
  return text;
}

// Texts that spell characters with escapes, as services echo what they
// were sent: JSON strings ("\u00e4", "\u00E4", "\/", "\u003c", …), URL
// encodings ("%40", "%c3%a4", "+") and HTML ("&lt;", "&#39;", "&#x27;").
// Each is read as a stream of units, each unit one escape (or one plain
// byte) and the bytes it stands for, so a secret is found whichever of its
// characters a writer chose to escape.
struct Unit {
  char bytes[4];
  std::uint8_t size = 0;   // bytes it stands for
  std::size_t length = 1;  // bytes of the text it takes
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The number of `digits` hex digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = hex_value(text[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void put_utf8(Unit& u, char32_t cp) {
  std::string bytes;
  append_utf8(bytes, cp);
  u.size = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(u.bytes, bytes.data(), bytes.size());
}

// The byte at `at` standing for itself.
Unit plain_unit(std::string_view text, std::size_t at) {
  Unit u;
  u.bytes[0] = text[at];
  u.size = 1;
  return u;
}

Unit json_unit(std::string_view text, std::size_t at) {
  Unit u;
  if (text[at] == '\\' && at + 1 < text.size()) {
    static constexpr std::string_view kShort = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
    if (std::size_t k = kShort.find(text[at + 1]); k != std::string_view::npos) {
      u.bytes[0] = kMeaning[k];
      u.size = 1;
      u.length = 2;
      return u;
    }
    if (text[at + 1] == 'u') {
      long unit = hex_at(text, at + 2, 4);
      if (unit >= 0) {
        long low = unit >= 0xD800 && unit <= 0xDBFF && text.substr(at + 6, 2) == "\\u" ? hex_at(text, at + 8, 4) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          put_utf8(u, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
          u.length = 12;
        } else {
          put_utf8(u, static_cast<char32_t>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit));
          u.length = 6;
        }
        return u;
      }
    }
  }
  return plain_unit(text, at);
}

Unit url_unit(std::string_view text, std::size_t at) {
  Unit u = plain_unit(text, at);
  if (text[at] == '+') {
    u.bytes[0] = ' ';
  } else if (long byte = text[at] == '%' ? hex_at(text, at + 1, 2) : -1; byte >= 0) {
    u.bytes[0] = static_cast<char>(byte);
    u.length = 3;
  }
  return u;
}

Unit html_unit(std::string_view text, std::size_t at) {
  Unit u = plain_unit(text, at);
  if (text[at] != '&') return u;
  std::size_t semi = text.substr(at, 40).find(';');
  if (semi == std::string_view::npos) return u;
  std::string_view name = text.substr(at + 1, semi - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (auto [n, c] : kNamed) {
    if (name == n) {
      u.bytes[0] = c;
      u.length = semi + 1;
      return u;
    }
  }
  if (name.size() < 2 || name[0] != '#') return u;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  // Leading zeros are allowed ("&#x0000004C;"), however many.
  if (digits.empty()) return u;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > 7) return u;
  for (char c : digits) {
    int d = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return u;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return u;
  put_utf8(u, cp);
  u.length = semi + 1;
  return u;
}

// One way of escaping: the bytes that begin an escape, and how a unit is
// read at a place of the text.
struct Escapes {
  std::string_view marks;
  Unit (*unit)(std::string_view text, std::size_t at);
};
constexpr Escapes kEscapes[] = {{"\\", json_unit}, {"%+", url_unit}, {"&", html_unit}};

// Where `text`, read in `escapes`, holds `secret`: [begin, end) of the
// text. Knuth-Morris-Pratt over the stream of decoded bytes, so the time is
// linear in the text; the text offset each of the last bytes came from is
// kept in a ring as long as the secret.
std::vector<std::pair<std::size_t, std::size_t>> escaped_occurrences(std::string_view text, std::string_view secret,
                                                                     const Escapes& escapes) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const std::size_t n = secret.size();
  std::vector<std::size_t> border(n, 0);
  for (std::size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && secret[i] != secret[k]) k = border[k - 1];
    if (secret[i] == secret[k]) ++k;
    border[i] = k;
  }
  std::vector<std::size_t> from(n, 0);
  // Where nothing is under way, only an escape or the secret's first byte
  // can start an occurrence: the bytes before the next one are skipped.
  std::array<bool, 256> starts{};
  starts[static_cast<unsigned char>(secret[0])] = true;
  for (char c : escapes.marks) starts[static_cast<unsigned char>(c)] = true;
  std::size_t k = 0, decoded = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (k == 0 && !starts[static_cast<unsigned char>(text[at])]) {
      ++at;
      continue;
    }
    Unit u = escapes.unit(text, at);
    for (std::uint8_t b = 0; b < u.size; ++b, ++decoded) {
      from[decoded % n] = at;
      while (k > 0 && u.bytes[b] != secret[k]) k = border[k - 1];
      if (u.bytes[b] == secret[k]) ++k;
      if (k == n) {
        found.emplace_back(from[(decoded + 1) % n], at + u.length);
        k = border[k - 1];
      }
    }
    at += u.length;
  }
  return found;
}

}  // namespace

std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  bool masked = false;
  for (std::string_view secret : secrets) text = mask_one(std::move(text), secret, false, masked);
  return text;
}

namespace {

// `form` masked where it stands, then where the text spells it with
// escapes, in texts that hold the escapes at all: as a word, or everywhere
// with `every`. `masked` turns true when anything was.
std::string mask_form(std::string text, std::string_view form, bool every, bool& masked) {
  text = mask_one(std::move(text), form, every, masked);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const Escapes& escapes : kEscapes) {
    if (std::none_of(escapes.marks.begin(), escapes.marks.end(),
                     [&](char m) { return std::memchr(text.data(), m, text.size()); })) {
      continue;
    }
    for (auto [begin, end] : escaped_occurrences(text, form, escapes)) {
      if (every || form.size() >= kLongSecret || alone(text, begin, end - begin)) spans.emplace_back(begin, end);
    }
  }
  if (spans.empty()) return text;
  masked = true;
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t copied = 0;
  for (auto [begin, end] : spans) {
    if (end <= copied) continue;
    if (begin < copied) begin = copied;  // overlaps the span just masked
    out.append(text, copied, begin - copied).append(kMask);
    copied = end;
  }
  out.append(text, copied);
  return out;
}

// One pass over every form, the longest first: a form that holds another
// (a URL's password that begins with SURREAL_PASS) is masked whole, in
// every spelling, before the shorter one could cut it apart. Whether it
// masked anything.
bool mask_forms(std::string& text, const std::vector<std::string>& forms, bool every, bool again) {
  bool masked = false;
  for (const std::string& form : forms) {
    // A secret the mask itself holds ("*") would be found again in the
    // masks of the pass before, each time multiplying the text.
    if (again && kMask.find(form) != std::string_view::npos) continue;
    text = mask_form(std::move(text), form, every, masked);
  }
  return masked;
}

}  // namespace

std::string mask_every_spelling(std::string text, std::initializer_list<std::string_view> secrets) {
  // Each secret as given and percent-decoded (a URL's password is written
  // encoded and sent decoded), longest first, so that a form holding
  // another is masked whole.
  // A Base64 value (the Basic credentials) may come back without its "="
  // padding.
  std::vector<std::string> forms;
  for (std::string_view secret : secrets) {
    std::string_view unpadded = secret.substr(0, secret.find_last_not_of('=') + 1);
    for (std::string form : {std::string(secret), percent_decode(secret), std::string(unpadded)}) {
      if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    }
  }
  std::stable_sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A copy glued to a masked one (an escaped copy right before a plain one)
  // stands alone once its neighbour is masked: a second pass takes it. When
  // that pass still finds one, the copies are glued in a chain, each freed
  // by the last: as for plain copies, then none of them is left.
  if (mask_forms(text, forms, false, false) && mask_forms(text, forms, false, true)) mask_forms(text, forms, true, true);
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
