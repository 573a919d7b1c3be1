// Building URLs: percent-encoding of values placed into them (query words,
// tokens), and joining a configured base URL with a request path.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// RFC 3986 unreserved characters pass; every other byte becomes %XX, with
// upper-case hex.
std::string percent_encode(std::string_view text);

// %XX sequences decoded, as libcurl does for the user part of a URL; a "%"
// not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// `base` without its trailing slashes, followed by `path` (which starts with
// a slash), so "http://host:1/" and "http://host:1" both give
// "http://host:1/sql". Everything else of `base` stays as written.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace tavro
