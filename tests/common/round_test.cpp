/*
 * Runs RoundToInt over a table: ties lose their fraction (2.5 gives 2, -2.5 gives -2), other
 * values go to the nearest integer, out-of-range floats saturate and NaN gives 0.
 */
#include "common/round.h"

#include <gtest/gtest.h>

#include <limits>

TEST(RoundToInt, HalvesGoTowardZero) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {
      {2.5f, 2},
      {-2.5f, -2},
      {0.5f, 0},
      {-0.5f, 0},
      {1.5f, 1},
      {3.5f, 3},
      {2.51f, 3},
      {-2.51f, -3},
      {2.49f, 2},
      {0.0f, 0},
      {-0.0f, 0},
      {16383.5f, 16383},
      {-1e12f, std::numeric_limits<int32_t>::min()},
      {1e12f, std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt(c.in), c.out) << c.in;
}
