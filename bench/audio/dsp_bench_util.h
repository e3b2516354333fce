// Shared pieces of the signal-path benchmarks: test audio and a per-thread CPU clock.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace dsp_bench {

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Music-like stereo test audio: a few tones with a slow beat and some noise,
// so the stretcher's search has real structure to find.
inline std::vector<int16_t> TestAudio(size_t frames) {
  std::vector<int16_t> v(frames * 2);
  uint32_t x = 12345;
  for (size_t f = 0; f < frames; ++f) {
    x = x * 1664525u + 1013904223u;
    const double t = f / 44100.0;
    const double beat = std::exp(-12.0 * std::fmod(t, 0.5));
    const double s = 6000 * std::sin(2 * M_PI * 110 * t) + 4000 * std::sin(2 * M_PI * 440.5 * t) +
                     9000 * beat * std::sin(2 * M_PI * 55 * t) + (static_cast<int32_t>(x >> 20) - 2048) * 2.0;
    v[2 * f] = static_cast<int16_t>(s);
    v[2 * f + 1] = static_cast<int16_t>(0.8 * s);
  }
  return v;
}

}  // namespace dsp_bench
