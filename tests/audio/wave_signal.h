// Test signals and measurements for the wave output tests: tones in, WAV files
// out, frequency and level measured on what came out.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace wave_test {

// One channel (0 left, 1 right) of interleaved stereo as doubles.
inline std::vector<double> Channel(const std::vector<int16_t>& stereo, int channel, size_t from = 0,
                                   size_t count = SIZE_MAX) {
  std::vector<double> out;
  for (size_t i = from; i < stereo.size() / 2 && out.size() < count; ++i) out.push_back(stereo[2 * i + channel]);
  return out;
}

// Frequency from the first and last rising zero crossings, interpolated.
inline double MeasureHz(const std::vector<double>& x, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * rate / (last - first);
}

inline double Rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

// Power of x at `hz` (Goertzel), normalised so a sine of amplitude A gives A.
inline double AmplitudeAt(const std::vector<double>& x, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (x.size() - 1));  // Hann
    re += w * x[i] * std::cos(2 * std::numbers::pi * hz * i / rate);
    im += w * x[i] * std::sin(2 * std::numbers::pi * hz * i / rate);
  }
  return 2 * std::hypot(re, im) / (0.5 * x.size());
}

// Reads a 16-bit stereo PCM WAV file as written by the file sink.
// Returns: false if it is not one.
inline bool ReadStereoWav(const std::string& path, std::vector<int16_t>* pcm, int* rate) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t h[44];
  const bool ok = std::fread(h, 1, 44, f) == 44 && std::string(reinterpret_cast<char*>(h), 4) == "RIFF" && h[22] == 2 &&
                  h[34] == 16;
  if (ok) {
    *rate = h[24] | h[25] << 8 | h[26] << 16 | h[27] << 24;
    const uint32_t bytes = h[40] | h[41] << 8 | h[42] << 16 | static_cast<uint32_t>(h[43]) << 24;
    pcm->resize(bytes / 2);
    pcm->resize(std::fread(pcm->data(), 2, pcm->size(), f));
  }
  std::fclose(f);
  return ok;
}

}  // namespace wave_test
