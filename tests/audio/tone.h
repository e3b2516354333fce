// The one tone maker of the audio tests and benchmarks' checks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <type_traits>
#include <vector>

namespace test_signal {

// Frames in `seconds` at `rate` Hz, truncated.
inline size_t FramesIn(double seconds, int rate) { return static_cast<size_t>(seconds * rate); }

// A sine at `hz` of `frames` frames at `rate` Hz, the same on each of
// `channels` interleaved channels; 16-bit samples are rounded to the nearest.
template <class Sample = int16_t>
std::vector<Sample> Tone(double hz, int rate, int channels, size_t frames, double amplitude) {
  std::vector<Sample> out(frames * static_cast<size_t>(channels));
  for (size_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / rate);
    Sample s;
    if constexpr (std::is_integral_v<Sample>) {
      s = static_cast<Sample>(std::lround(v));
    } else {
      s = static_cast<Sample>(v);
    }
    for (int ch = 0; ch < channels; ++ch) out[f * channels + ch] = s;
  }
  return out;
}

// A loop's signature: a tone whose period (kRisingPeriodFrames) divides the
// 512-frame block, so a jump from one block start to another is seamless in
// phase, with a level that rises 2 per millisecond of track time from 1000, so
// the level tells where in the track a piece of output came from. Stereo.
inline constexpr int kRisingPeriodFrames = 128;
inline std::vector<int16_t> RisingTone(double seconds, int rate) {
  std::vector<int16_t> s(2 * FramesIn(seconds, rate));
  for (size_t f = 0; f < s.size() / 2; ++f) {
    const double level = 1000 + 2.0 * static_cast<double>(f) * 1000 / rate;
    s[2 * f] = s[2 * f + 1] =
        static_cast<int16_t>(std::lround(level * std::sin(2 * std::numbers::pi * f / kRisingPeriodFrames)));
  }
  return s;
}

// The peak of each whole period of `x`, in order.
inline std::vector<double> PeakPerPeriod(const std::vector<double>& x, size_t period = kRisingPeriodFrames) {
  std::vector<double> peaks;
  for (size_t at = 0; at + period <= x.size(); at += period) {
    double peak = 0;
    for (size_t i = at; i < at + period; ++i) peak = std::max(peak, std::fabs(x[i]));
    peaks.push_back(peak);
  }
  return peaks;
}

}  // namespace test_signal
