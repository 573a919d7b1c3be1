#include "text/lower.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tavro {
namespace {

// ASCII is lowered without ICU: every ASCII character must come out as ICU
// lowers it, alone and next to a character that takes ICU's way.
TEST(Lower, AsciiLowersAsIcuDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string want = ascii;
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(unicode_lower(ascii), want);
  EXPECT_EQ(unicode_lower(ascii + "\u00c9"), want + "\u00e9");
  EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace
}  // namespace tavro
