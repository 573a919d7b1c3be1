/*
 * Decodes escaped text at two scales. A whole JSON string literal becomes UTF-8 in one pass, while
 * the character readers decode at one position and report how many source bytes they took, so that
 * a caller can step on. Where nothing decodes, they give the byte itself with length 1.
 */
#include "text/escapes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/utf8.h"

namespace tavro {




std::string json_string_text(std::string_view literal) {
  std::string_view body = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t at = 0; at < body.size();) {
    // With no backslash left, find gives npos, which min turns into the end of the body.
    std::size_t plain = std::min(body.find('\\', at), body.size());
    out.append(body, at, plain - at);
    at = plain;
    if (at == body.size()) break;
    std::optional<JsonEscape> e = json_escape(body, at);
    if (!e) {  // not checked by the grammar after all: the byte stands for itself
      out.push_back(body[at++]);
      continue;
    }
    append_utf8(out, e->code_point);
    at += e->length;
  }
  return out;
}

namespace {

void put_utf8(SpelledChar& c, char32_t cp) {
  if (cp < 0x80) {  // the short escapes, most often: no encoding to do
    c.bytes[0] = static_cast<char>(cp);
    c.size = 1;
    return;
  }
  std::string bytes;
  append_utf8(bytes, cp);
  c.size = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(c.bytes, bytes.data(), bytes.size());
}

// The byte at `at` standing for itself.
SpelledChar plain_char(std::string_view text, std::size_t at) {
  SpelledChar c;
  c.bytes[0] = text[at];
  c.size = 1;
  return c;
}

}  // namespace

SpelledChar json_char(std::string_view text, std::size_t at) {
  std::optional<JsonEscape> e = json_escape(text, at);
  if (!e) return plain_char(text, at);
  SpelledChar c;
  put_utf8(c, e->code_point);
  c.length = e->length;
  return c;
}

SpelledChar url_char(std::string_view text, std::size_t at) {
  SpelledChar c = plain_char(text, at);
  if (text[at] == '+') {
    c.bytes[0] = ' ';
  } else if (long byte = text[at] == '%' ? hex_number(text, at + 1, 2) : -1; byte >= 0) {
    // This is one raw byte, not a whole character: "%c3%a4" takes two calls to give "ä".
    c.bytes[0] = static_cast<char>(byte);
    c.length = 3;
  }
  return c;
}

SpelledChar html_char(std::string_view text, std::size_t at) {
  SpelledChar c = plain_char(text, at);
  if (text[at] != '&') return c;
  // Looking at 40 bytes at most keeps an "&" without a ";" cheap in a long text.
  std::size_t semi = text.substr(at, 40).find(';');
  if (semi == std::string_view::npos) return c;
  // semi counts from the "&": in "&lt;" it is 3, so the name has 2 characters and the escape takes
  // 4 bytes.
  std::string_view name = text.substr(at + 1, semi - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (auto [n, meaning] : kNamed) {
    if (name == n) {
      c.bytes[0] = meaning;
      c.length = semi + 1;
      return c;
    }
  }
  if (name.size() < 2 || name[0] != '#') return c;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  // Leading zeros are allowed ("&#x0000004C;"), however many.
  if (digits.empty()) return c;
  // Keeps the last digit even when all are zeros, so "000" becomes "0" and not an empty number.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // Seven hex digits reach at most 0xFFFFFFF, so cp can't overflow in the loop.
  if (digits.size() > 7) return c;
  for (char d : digits) {
    int v = hex ? hex_digit(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0) return c;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return c;
  put_utf8(c, cp);
  c.length = semi + 1;
  return c;
}

}  // namespace tavro
