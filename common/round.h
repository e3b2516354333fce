// RoundToInt: a 32-bit float to the nearest integer, halves toward zero.
// The signal code relies on this exact rounding (2.5 -> 2, -2.5 -> -2), which is
// neither std::lround (halves away from zero) nor the default FPU mode (halves to even).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline int32_t RoundToInt(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483520.0f) return std::numeric_limits<int32_t>::max();  // largest float below 2^31
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  const float whole = std::trunc(x);
  const float frac = x - whole;  // exact for floats
  int32_t r = static_cast<int32_t>(whole);
  if (frac > 0.5f) ++r;
  else if (frac < -0.5f) --r;
  return r;
}
