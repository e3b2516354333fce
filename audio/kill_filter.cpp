#include "audio/kill_filter.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pole of a one-pole section; a rate of 0 or less (never a real deck) gives no pass band.
double Pole(double cutoffHz, int sampleRate) {
  if (sampleRate <= 0) return 0.0;
  return std::exp(-2.0 * kPi * cutoffHz / sampleRate);
}

}  // namespace

KillLowPass::KillLowPass(double cutoffHz, int sampleRate) {
  const double e = Pole(cutoffHz, sampleRate);
  a_ = static_cast<int32_t>((1.0 - e) * 16384.0);
  b_ = static_cast<int32_t>(e * 16384.0);
}

KillHighPass::KillHighPass(double cutoffHz, int sampleRate) {
  const double e = Pole(cutoffHz, sampleRate);
  h0_ = static_cast<int32_t>((1.0 + e) / 2.0 * 16384.0);
  h1_ = static_cast<int32_t>(-(1.0 + e) / 2.0 * 16384.0);
  h2_ = static_cast<int32_t>(e * 16384.0);
}
