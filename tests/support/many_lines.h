// Texts of a megabyte made of one row repeated on many lines, for checking
// that a pass over a text takes time linear in it: a pass that moved the
// rest of the text at each occurrence it changed would take minutes on one.
#pragma once

#include <cstddef>
#include <string>

namespace tavro::testing {

inline constexpr std::size_t kLarge = 1 << 20;

// `row` on `count` lines.
inline std::string lines(const std::string& row, std::size_t count) {
  std::string text;
  text.reserve(count * (row.size() + 1));
  for (std::size_t i = 0; i < count; ++i) text.append(row).push_back('\n');
  return text;
}

// Enough lines of `row` for kLarge bytes.
inline std::size_t lines_for(const std::string& row) { return kLarge / (row.size() + 1) + 1; }

}  // namespace tavro::testing
