// The one tone maker of the audio tests and benchmarks' checks.
#pragma once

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

}  // namespace test_signal
