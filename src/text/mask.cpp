#include "text/mask.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "text/escapes.h"
#include "text/find_all.h"
#include "text/url_encode.h"
#include "text/utf8.h"

namespace tavro {

namespace {

bool is_hex_digit(char c) { return hex_digit(c) >= 0; }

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
  find_all(text, secret, [&](std::size_t at) {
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
  find_all(text, secret, [&](std::size_t at) {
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

// One way of escaping, as services echo what they were sent: the bytes that
// begin an escape, and how a character is read at a place of the text. The
// text is read as a stream of characters, each one escape (or one plain
// byte), so a secret is found whichever of its characters a writer chose to
// escape.
struct Escapes {
  std::string_view marks;
  SpelledChar (*read)(std::string_view text, std::size_t at);
};
constexpr Escapes kEscapes[] = {{"\\", json_char}, {"%+", url_char}, {"&", html_char}};

// Where `text`, read in `escapes`, holds `secret`: [begin, end) of the
// text. The pattern is matched over the stream of decoded bytes, so the time
// is linear in the text; the text offset each of the last bytes came from
// is kept in a ring as long as the secret.
std::vector<std::pair<std::size_t, std::size_t>> escaped_occurrences(std::string_view text, std::string_view secret,
                                                                     const Escapes& escapes) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const std::size_t n = secret.size();
  PatternMatcher matcher(secret);
  std::vector<std::size_t> from(n, 0);
  // Where nothing is under way, only an escape or the secret's first byte
  // can start an occurrence: the bytes before the next one are skipped.
  std::array<bool, 256> starts{};
  starts[static_cast<unsigned char>(secret[0])] = true;
  for (char c : escapes.marks) starts[static_cast<unsigned char>(c)] = true;
  std::size_t decoded = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (matcher.idle() && !starts[static_cast<unsigned char>(text[at])]) {
      ++at;
      continue;
    }
    SpelledChar c = escapes.read(text, at);
    for (std::uint8_t b = 0; b < c.size; ++b, ++decoded) {
      from[decoded % n] = at;
      if (matcher.feed(c.bytes[b])) found.emplace_back(from[(decoded + 1) % n], at + c.length);
    }
    at += c.length;
  }
  return found;
}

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

std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  bool masked = false;
  for (std::string_view secret : secrets) text = mask_one(std::move(text), secret, false, masked);
  return text;
}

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

}  // namespace tavro
