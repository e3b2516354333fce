// The surface's lamps: 37 per half, kept as ten bytes (five per half) and
// sent a whole byte at a time. Lamps are numbered 0-36 (left half) and
// 100-136 (right half, the same lamp mirrored: byte + 5, frame id + 128).
//
//   byte 0 (id 18):  lamps  0-7  on bits 0x01-0x80
//   byte 1 (id 19):  lamps  8-14 on bits 0x02-0x80 (bit 0 unused)
//   byte 2 (id 20):  lamps 15-21 on bits 0x02-0x80 (bit 0 unused)
//   byte 3 (id 21):  lamps 22-28 on bits 0x02-0x80 (bit 0 unused)
//   byte 4 (id 22):  lamps 29-36 on bits 0x01-0x80
#pragma once

#include <cstdint>

namespace surface {

constexpr int kLampBytes = 10;  // five per half
constexpr int kLampBytesPerHalf = 5;
constexpr int32_t kRightLampOffset = 100;
constexpr int32_t kLampsPerHalf = 37;  // 0-36

// The left half's lamps by meaning; the right half's twin is lamp + kRightLampOffset.
enum Lamp : int32_t {
  kLampPitchRange50 = 0,
  kLampCue = 1,
  kLampCuePlay = 2,
  kLampPlay = 3,
  kLampReverse = 4,
  kLampPitchRange6 = 5,
  kLampPitchRange12 = 6,
  kLampPitchRange25 = 7,
  kLampLoop2 = 8,
  kLampLoop1 = 9,
  kLampLoopHalf = 10,
  kLampLoopQuarter = 11,
  kLampLoopEighth = 12,
  kLampLoopSixteenth = 13,
  kLampLoopThirtySecond = 14,
  kLampHighKill = 15,
  kLampMidKill = 16,
  kLampLowKill = 17,
  kLampLoop32 = 18,
  kLampLoop16 = 19,
  kLampLoop8 = 20,
  kLampLoop4 = 21,
  kLampLoopIn = 22,
  kLampLoopOut = 23,
  kLampJogMode = 24,
  kLampAutoLoop8 = 25,
  kLampAutoLoop4 = 26,
  kLampAutoLoop2 = 27,
  kLampSingleTrack = 28,  // lit while auto-play is off
  kLampPitchOn = 29,
  kLampSamplePlaying = 30,
  kLampEffectOn = 31,
  kLampSync = 32,
  kLampHotCue3 = 33,
  kLampHotCue2 = 34,
  kLampHotCue1 = 35,
  kLampKeyLock = 36,
};
// Returns: the lamp of `half` (0 left, 1 right).
constexpr int32_t HalfLamp(int half, Lamp lamp) { return lamp + half * kRightLampOffset; }

// The on-screen button that lights together with a lamp.
enum class ScreenTwin {
  kNone,
  kCueButton,
  kCuePlayButton,
  kPlayPauseButton,
  kLoopInButton,
  kLoopOutButton,
  kEffectButton,
  kHotCue3Button,
  kHotCue2Button,
  kHotCue1Button,
};

struct LampLocation {
  int byteIndex = 0;    // 0-9 into the lamp bytes
  uint8_t mask = 0;     // the lamp's bit in that byte
  uint8_t frameId = 0;  // id of the frame that carries the byte
  int half = 0;         // 0 left, 1 right
  ScreenTwin twin = ScreenTwin::kNone;
};

// Returns: false for numbers outside 0-36 and 100-136 (those lamps do nothing).
bool FindLamp(int32_t lampNumber, LampLocation* where);

// Frame id of lamp byte 0-9 (18-22, 146-150).
constexpr uint8_t LampFrameId(int byteIndex) {
  return static_cast<uint8_t>(byteIndex < kLampBytesPerHalf ? 18 + byteIndex
                                                            : 18 + 128 + byteIndex - kLampBytesPerHalf);
}
// Returns: the lamp byte a frame id carries, or -1 for an id that is no lamp byte.
int LampByteOfFrameId(uint8_t frameId);
// Returns: the lamp number on that byte and bit (single-bit mask), or -1 for an unused bit.
int32_t LampAt(int byteIndex, uint8_t mask);

// Short name of a lamp, the same for both halves ("play", "loop-1/4").
// Returns: null outside the map.
const char* LampName(int32_t lampNumber);

}  // namespace surface
