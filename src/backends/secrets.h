// Keeping credentials out of warnings: a service may echo a token or a
// password back in its own error text, and warnings are printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tavro {

// Secrets a service may echo back in its words: each is replaced by "***"
// where it stands as a whole word (not touching a letter, digit, "_" or
// non-ASCII byte), and anywhere when it is at least kLongSecret bytes long,
// which no ordinary word is. A short password such as "root" is thus masked
// in "login root:root" but "rootfs" stays.
inline constexpr std::size_t kLongSecret = 16;
std::string mask_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// mask_secrets for every secret as given and percent-decoded, also where a
// text spells its characters with escapes: JSON's ("\u00e4" in either case,
// "\/", "\u003c"), a URL's ("%40", "+") or HTML's ("&lt;", "&#39;").
std::string mask_every_spelling(std::string text, std::initializer_list<std::string_view> secrets);

// Replaces the password of every URL user part ("scheme://user:pw@host")
// in `text` by "***".
std::string mask_url_passwords(std::string text);

// The password of `url`'s user part as written, when it has one.
std::optional<std::string_view> url_password(std::string_view url);

// The password of `url`'s user part as written, and the HTTP Basic value
// libcurl builds from that user part; both empty when it has no password.
std::array<std::string, 2> url_secrets(std::string_view url);

// A Protocol `error` with every spelling of the secrets masked; the password
// of any URL user part is masked in every kind.
BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets);

// The Base64 text (RFC 4648) of "user:password", as HTTP Basic sends it, so
// that echoed credentials can be recognised.
std::string basic_credentials(std::string_view user, std::string_view password);

}  // namespace tavro
