// The control-surface protocol: four-byte frames both ways, the ids of the
// controls the surface reports, the codes of its buttons and the value coding.
//
//   surface -> board: 0x55, control id, sign-magnitude value, 0xFF
//   board -> surface: 0xAA, id, plain byte 0-255, 0xFF
//
// Left-half controls have ids below 128; their right-half twins sit at id + 128.
// Faders and knobs report 0-63 (32 = centre), wheels and encoders signed
// steps, buttons a ButtonCode.
#pragma once

#include <array>
#include <cstdint>

#include "common/messages.h"

namespace surface {

constexpr int kFrameBytes = 4;
constexpr uint8_t kSurfaceFrameStart = 0x55;
constexpr uint8_t kBoardFrameStart = 0xAA;
constexpr uint8_t kFrameEnd = 0xFF;
constexpr int kRightHalfOffset = kSurfaceRightHalfOffset;

using Frame = std::array<uint8_t, kFrameBytes>;

enum ControlId : int32_t {
  JOG_A = 48,
  BROWSE = 49,  // no right twin: 177 is ignored
  SAMPLE_SELECT_A = 50,
  BUTTON_A = kSurfaceButtonControl,
  JOG_TOUCH_A = 52,
  MODEL = 53,
  GAIN_A = 56,
  EQ_HIGH_A = 57,
  EQ_MID_A = 58,
  EQ_LOW_A = 59,
  SAMPLE_VOLUME_A = 60,
  PITCH_A = 61,
  CROSSFADER = 62,  // 0 = fully deck A, 63 = fully deck B
  CHANNEL_A = 63,
  FX_KNOB1_A = 64,
  FX_KNOB2_A = 65,
  JOG_B = 176,
  SAMPLE_SELECT_B = 178,
  BUTTON_B = 179,
  JOG_TOUCH_B = 180,
  XFADER_CURVE = 181,  // where MODEL's twin would be
  GAIN_B = 184,
  EQ_HIGH_B = 185,
  EQ_MID_B = 186,
  EQ_LOW_B = 187,
  SAMPLE_VOLUME_B = 188,
  PITCH_B = 189,
  CUE_MIX = 190,  // where CROSSFADER's twin would be
  CHANNEL_B = 191,
  FX_KNOB1_B = 192,
  FX_KNOB2_B = 193,
};

// Values of MODEL.
constexpr int32_t kModel720 = 116;
constexpr int32_t kModel740 = 118;

// Values of BUTTON_A / BUTTON_B. 15 and 37-41 do nothing; 33, 35 and 36 exist
// on the left half only.
enum ButtonCode : int32_t {
  kButtonLoopHalve = 1,
  kButtonHotCue1 = 2,
  kButtonEffectSelect = 3,
  kButtonKeyLock = 4,
  kButtonBendUp = 5,
  kButtonCuePlay = 6,
  kButtonCue = 7,
  kButtonPower = 8,
  kButtonJogMode = 9,
  kButtonBrowserOpen = 10,
  kButtonLoopDouble = 11,
  kButtonAutoLoop8 = 12,
  kButtonAutoLoop4 = 13,
  kButtonAutoLoop2 = 14,
  kButtonLoopOut = 16,
  kButtonLoopIn = 17,
  kButtonHotCueDelete = 18,
  kButtonHotCue3 = 19,
  kButtonHotCue2 = 20,
  kButtonAutoPlay = 21,
  kButtonReloop = 22,
  kButtonSync = 23,
  kButtonEffectOn = 24,
  kButtonSamplePlay = 25,
  kButtonBrowserBack = 26,
  kButtonSampleRecord = 27,
  kButtonPitchOn = 28,
  kButtonPitchRange = 29,
  kButtonLoad = 30,
  kButtonReverse = 31,
  kButtonBendDown = 32,
  kButtonListSwitch = 33,
  kButtonPlayPause = kSurfacePlayPauseButton,
  kButtonWaveformScreen = 35,
  kButtonDeckScreen = 36,
  kButtonBendRelease = 42,
  kButtonBendRelease2 = 43,
};
constexpr int32_t kFirstButtonCode = 1;
constexpr int32_t kLastButtonCode = 43;

// Ids the board sends.
constexpr uint8_t kGreetingLeftId = 16;    // start-up, before any lamp frame
constexpr uint8_t kGreetingRightId = 144;  // 16 + 128
constexpr uint8_t kFirstLampId = 18;       // lamp bytes 0-4 go to 18-22, 5-9 to 146-150
constexpr uint8_t kPowerOffId = 160;       // after all lamps were switched off

// Sign-magnitude: bit 7 the sign, bits 0-6 the size; 0x80 is 0.
constexpr int32_t DecodeValue(uint8_t encoded) {
  const int32_t size = encoded & 0x7F;
  return (encoded & 0x80) ? -size : size;
}
// Pre: -127 <= value <= 127. Zero is sent as 0x00.
constexpr uint8_t EncodeValue(int32_t value) {
  return value < 0 ? static_cast<uint8_t>(0x80 | (-value & 0x7F)) : static_cast<uint8_t>(value & 0x7F);
}

constexpr Frame SurfaceFrame(uint8_t id, int32_t value) {
  return {kSurfaceFrameStart, id, EncodeValue(value), kFrameEnd};
}
constexpr Frame BoardFrame(uint8_t id, uint8_t value) { return {kBoardFrameStart, id, value, kFrameEnd}; }

// Readable names for logs and the virtual surface ("PITCH_A", "play/pause").
// Returns: null for an id that is ignored / a code that does nothing.
const char* ControlName(int32_t id);
const char* ButtonName(int32_t code);

}  // namespace surface
