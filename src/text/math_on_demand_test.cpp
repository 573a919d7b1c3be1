// The few libm functions the binary's libraries refer to give libm's answers,
// whether they come from libm directly or through the stand-ins that load it
// on first use.
#include <cfenv>
#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(MathOnDemand, GivesLibmsAnswers) {
  volatile double two = 2.0, ten = 10.0, seven = 7.0, three = 3.0, e = std::exp(1.0), half = 2.5;
  EXPECT_EQ(std::pow(two, ten), 1024.0);
  EXPECT_DOUBLE_EQ(std::log(e), 1.0);
  EXPECT_EQ(std::fmod(seven, three), 1.0);
  double whole = 0;
  EXPECT_EQ(std::modf(half, &whole), 0.5);
  EXPECT_EQ(whole, 2.0);
  int before = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  std::fesetround(before);
  EXPECT_EQ(std::fegetround(), before);
}

}  // namespace
