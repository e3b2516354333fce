// Fixed-point helpers shared by the deck's signal path.
//
// Audio conventions of this folder: 16-bit signed interleaved PCM, handled in
// 2048-byte blocks; positions in bytes; coefficients in Q14 (value x 16384,
// products shifted right by 14); samples clamped to -32767..32767 (the
// symmetric range, so that negating a clamped sample never overflows).
#pragma once

#include <cstdint>
#include <cstring>

namespace audio {

inline constexpr int32_t kQ14One = 16384;      // 1.0 in Q14
inline constexpr int32_t kSampleMax = 32767;   // largest sample magnitude kept
inline constexpr uint32_t kBlockBytes = 2048;  // 512 frames of 16-bit stereo

inline constexpr int32_t ClampSample(int64_t v) {
  return v > kSampleMax ? kSampleMax : (v < -kSampleMax ? -kSampleMax : static_cast<int32_t>(v));
}

// Unaligned 16-bit access: blocks and track positions are byte offsets and
// need not fall on a sample boundary.
inline int16_t LoadSample(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}
inline void StoreSample(uint8_t* p, int32_t v) {
  const int16_t s = static_cast<int16_t>(v);
  std::memcpy(p, &s, sizeof s);
}

}  // namespace audio
