// Random numbers of our own (splitmix64) for generated music: the same on
// every run and build, unlike the library's engines and distributions.
// Thread: an instance belongs to one caller.
#pragma once

#include <cstdint>

namespace demo {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double Noise() { return Uniform() * 2.0 - 1.0; }                            // [-1, 1)

 private:
  uint64_t state_;
};

}  // namespace demo
