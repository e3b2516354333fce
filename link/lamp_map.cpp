/*
 * Translates between lamp numbers and the byte, bit and frame that carry them. Split folds both
 * halves onto the left half's numbering, so one layout table and one name table serve all 74
 * lamps. FindLamp and LampAt compute opposite directions from that same table and stay inverse to
 * each other as long as both use it.
 */
#include "link/lamp_map.h"

namespace surface {
namespace {

// Per lamp byte of a half: the first lamp on it and the bit that lamp uses.
// Bytes 1-3 start at bit 1, which is how the surface is wired.
struct ByteLayout {
  int32_t firstLamp;
  int firstBit;
};
constexpr ByteLayout kLayout[kLampBytesPerHalf] = {{0, 0}, {8, 1}, {15, 1}, {22, 1}, {29, 0}};

// Indexed by left-half lamp number, so the order must follow the Lamp enum.
constexpr const char* kNames[kLampsPerHalf] = {
    "pitch-range-50", "cue",       "cue-play",       "play",      "reverse",     "pitch-range-6", "pitch-range-12",
    "pitch-range-25", "loop-2",    "loop-1",         "loop-1/2",  "loop-1/4",    "loop-1/8",      "loop-1/16",
    "loop-1/32",      "high-kill", "mid-kill",       "low-kill",  "loop-32",     "loop-16",       "loop-8",
    "loop-4",         "loop-in",   "loop-out",       "jog-mode",  "auto-loop-8", "auto-loop-4",   "auto-loop-2",
    "single-track",   "pitch-on",  "sample-playing", "effect-on", "sync",        "hot-cue-3",     "hot-cue-2",
    "hot-cue-1",      "key-lock",
};

ScreenTwin TwinOf(int32_t leftLamp) {
  switch (leftLamp) {
    case 1: return ScreenTwin::kCueButton;
    case 2: return ScreenTwin::kCuePlayButton;
    case 3: return ScreenTwin::kPlayPauseButton;
    case 22: return ScreenTwin::kLoopInButton;
    case 23: return ScreenTwin::kLoopOutButton;
    case 31: return ScreenTwin::kEffectButton;
    case 33: return ScreenTwin::kHotCue3Button;
    case 34: return ScreenTwin::kHotCue2Button;
    case 35: return ScreenTwin::kHotCue1Button;
    default: return ScreenTwin::kNone;
  }
}

// Returns: the left-half lamp number and half, or false outside the map.
bool Split(int32_t lampNumber, int32_t* leftLamp, int* half) {
  if (lampNumber >= 0 && lampNumber < kLampsPerHalf) {
    *leftLamp = lampNumber;
    *half = 0;
    return true;
  }
  if (lampNumber >= kRightLampOffset && lampNumber < kRightLampOffset + kLampsPerHalf) {
    *leftLamp = lampNumber - kRightLampOffset;
    *half = 1;
    return true;
  }
  return false;
}

}  // namespace

bool FindLamp(int32_t lampNumber, LampLocation* where) {
  int32_t lamp = 0;
  int half = 0;
  if (!Split(lampNumber, &lamp, &half)) return false;
  // Searches from the last byte down for the first one starting at or below the lamp; byte 0
  // starts at lamp 0, so the search stops there at the latest. Lamp 110 folds to 10 in the right
  // half: byte 1, bit 1 + 10 - 8 = 3, hence mask 0x08, byte index 1 + 5 = 6 and frame id 147.
  int byte = kLampBytesPerHalf - 1;
  while (lamp < kLayout[byte].firstLamp) --byte;
  where->byteIndex = byte + half * kLampBytesPerHalf;
  where->mask = static_cast<uint8_t>(1u << (kLayout[byte].firstBit + lamp - kLayout[byte].firstLamp));
  where->frameId = LampFrameId(where->byteIndex);
  where->half = half;
  where->twin = TwinOf(lamp);
  return true;
}

int LampByteOfFrameId(uint8_t frameId) {
  for (int i = 0; i < kLampBytes; ++i) {
    if (LampFrameId(i) == frameId) return i;
  }
  return -1;
}

int32_t LampAt(int byteIndex, uint8_t mask) {
  // Clearing the lowest set bit must leave zero: 0x06 & 0x05 is 0x04, so two bits are refused. A
  // zero mask is refused too, or the bit search below would find no match.
  if (byteIndex < 0 || byteIndex >= kLampBytes || mask == 0 || (mask & (mask - 1)) != 0) return -1;
  const ByteLayout& layout = kLayout[byteIndex % kLampBytesPerHalf];
  int bit = 0;
  while ((1u << bit) != mask) ++bit;
  if (bit < layout.firstBit) return -1;
  // Byte 6 with mask 0x08 uses layout row 1 and gives 8 + 3 - 1 = 10, then 110 for the right half.
  const int32_t lamp = layout.firstLamp + bit - layout.firstBit;
  return byteIndex < kLampBytesPerHalf ? lamp : lamp + kRightLampOffset;
}

const char* LampName(int32_t lampNumber) {
  int32_t lamp = 0;
  int half = 0;
  return Split(lampNumber, &lamp, &half) ? kNames[lamp] : nullptr;
}

}  // namespace surface
