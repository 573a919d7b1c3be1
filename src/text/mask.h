// Masking secrets in a text: a service may echo a token or a password back
// in its own error text, and warnings are printed. A secret is masked where
// it stands as a word, so that a short password such as "root" goes in
// "login root:root" while "rootfs" stays, and in whatever spelling the text
// gives it, since services quote what they were sent with escapes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavro {

// What a masked secret becomes.
inline constexpr std::string_view kMask = "***";

// Secrets at least this long are masked wherever they stand: no ordinary
// word is that long.
inline constexpr std::size_t kLongSecret = 16;

// Each secret replaced by kMask where it stands as a whole word (not
// touching a letter, digit, "_" or non-ASCII byte), and anywhere when it is
// at least kLongSecret bytes long.
std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// mask_secrets for every secret as given and percent-decoded, also where a
// text spells its characters with escapes: JSON's ("\u00e4" in either case,
// "\/", "\u003c"), a URL's ("%40", "+") or HTML's ("&lt;", "&#39;").
std::string mask_every_spelling(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace tavro
