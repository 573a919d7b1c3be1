// Lower-casing with Unicode's full mapping, the way SurrealDB lowers a
// stored text, so that a phrase search compares like with like.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// `text` lower-cased with the full Unicode mapping of the root locale
// (one character may become several); ASCII alone is lowered without ICU.
std::string unicode_lower(std::string_view text);

}  // namespace tavro
