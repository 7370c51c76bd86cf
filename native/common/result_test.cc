/*
 * Exercises both sides of Result through a small halving function that fails on odd input.
 */
#include "native/common/result.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Result<int> Half(int n) {
  if (n % 2) return Err("нечётное: " + std::to_string(n));
  return n / 2;
}

TEST(Result, CarriesValueOrText) {
  auto good = Half(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 2);
  auto bad = Half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "нечётное: 3");
  // err() wraps the text in an Err, which converts implicitly to Status.
  Status passed_on = bad.err();
  EXPECT_EQ(passed_on.error(), "нечётное: 3");
}

}  // namespace
}  // namespace velmora
