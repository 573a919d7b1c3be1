// The credentials an adapter sends, and keeping them out of what it
// reports: a service may echo a token or a password back in its own error
// text, and warnings are printed. Which texts count as credentials follows
// what libcurl sends for a URL with a user part.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tavro {

// The value HTTP Basic sends for `user` and `password`: the Base64 text of
// "user:password".
std::string basic_credentials(std::string_view user, std::string_view password);

// The password of `url`'s user part as written, and the HTTP Basic value
// libcurl builds from that user part; both empty when it has no password.
std::array<std::string, 2> url_secrets(std::string_view url);

// A Protocol `error` with every spelling of the secrets masked; the password
// of any URL user part is masked in every kind.
BackendError redact(BackendError error, std::initializer_list<std::string_view> secrets);

}  // namespace tavro
