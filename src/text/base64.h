// Base64 (RFC 4648, with "=" padding): the form HTTP Basic sends
// credentials in, so that credentials a service echoes back can be
// recognised and masked.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

std::string base64(std::string_view bytes);

}  // namespace tavro
