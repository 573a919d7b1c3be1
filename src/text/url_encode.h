// Percent-encoding of values placed into URLs (query words, tokens).
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// RFC 3986 unreserved characters pass; every other byte becomes %XX, with
// upper-case hex.
std::string percent_encode(std::string_view text);

}  // namespace tavro
