/*
 * Finds control codes in UTF-8 text and spells them out. The check and the rewrite scan with the
 * same helper, so they agree on what counts as a control.
 */
#include "text/terminal.h"

namespace tavro {
namespace {

// Length of the control at `i` (1 for C0 and DEL, 2 for a C1 in UTF-8), or 0.
std::size_t control_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7f) return 1;
  // U+0080 to U+00BF all start with C2, so the second byte decides: C2 9B is a control, C2 A0 is
  // not.
  if (b == 0xc2 && i + 1 < s.size()) {
    auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

bool has_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i) != 0) return true;
  }
  return false;
}

std::string visible_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t n = control_at(text, i);
    if (n == 0) {
      out.push_back(text[i]);
      continue;
    }
    unsigned code = n == 1 ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(text[i + 1]);
    out += "\\u00";
    out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 15]);
    // The loop steps over one byte itself; this skips the second byte of a C1.
    i += n - 1;
  }
  return out;
}

}  // namespace tavro
