// Keeping credentials out of warnings: a service may echo a token or a
// password back in its own error text, and warnings are printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tavro {

// Secrets shorter than this are not masked in a service's text: masking a
// character or three would mangle the whole message while protecting next to
// nothing.
inline constexpr std::size_t kMinRedacted = 4;

// A Protocol `error` with every occurrence of each secret (of at least
// kMinRedacted bytes) replaced by "***". Other kinds carry only the client's
// own descriptions and pass unchanged.
BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets);

// The Base64 text (RFC 4648) of "user:password", as HTTP Basic sends it, so
// that echoed credentials can be recognised.
std::string basic_credentials(std::string_view user, std::string_view password);

}  // namespace tavro
