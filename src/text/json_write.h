// Writing JSON string literals: every value the program puts into a JSON
// body, an SQL text or a printed report goes through here.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// `text` as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else (valid UTF-8 included) as it is.
std::string json_str(std::string_view text);
void append_json_str(std::string& out, std::string_view text);

}  // namespace tavro
