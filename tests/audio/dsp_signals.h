// Generated test signals for the deck's signal-path tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dsp_test {

// Deterministic white noise, full scale.
inline std::vector<int16_t> Noise(size_t samples, uint32_t seed = 1) {
  std::vector<int16_t> v(samples);
  uint32_t x = seed;
  for (auto& s : v) {
    // The unsigned wrap-around is the modulus; the top 16 bits, less 32768, span -32768 to 32767.
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
  }
  return v;
}

inline double Rms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0.0;
}

// Copies, so data needs no alignment; an odd last byte is dropped, 3 bytes giving 1 sample.
inline std::vector<int16_t> AsSamples(const uint8_t* data, uint32_t bytes) {
  std::vector<int16_t> v(bytes / 2);
  if (!v.empty()) std::memcpy(v.data(), data, v.size() * 2);
  return v;
}

// A view, not a copy: v must outlive the pointer and keep its size.
inline const uint8_t* Bytes(const std::vector<int16_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }

}  // namespace dsp_test
