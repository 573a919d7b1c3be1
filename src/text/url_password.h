// The passwords of URL user parts ("scheme://user:pw@host"): a URL a user
// configured is quoted in messages (a refused connection names it), and its
// password must never be printed with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// Replaces the password of every URL user part in `text` by "***".
std::string mask_url_passwords(std::string text);

// The password of `url`'s user part as written, when it has one.
std::optional<std::string_view> url_password(std::string_view url);

}  // namespace tavro
