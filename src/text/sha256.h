// SHA-256 of a text: a digest two texts share only when they are the same,
// for comparing a stored document with a file without keeping either.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavro {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

}  // namespace tavro
