// DeckSettings: a deck's user settings, carried from one track to the next one
// loaded into the same deck. 26 signed 32-bit words; the pitch words hold the
// bits of 32-bit floats.
#pragma once

#include <bit>
#include <cstdint>

// The jog wheel's modes.
enum JogMode : int32_t { kJogBend = 1, kJogSearch = 2, kJogScratch = 3 };
// The pitch fader's ranges in percent, in the order the range button steps
// through them; the first is a new deck's.
inline constexpr float kPitchRanges[] = {6.0f, 12.0f, 25.0f, 50.0f};

struct DeckSettings {
  // clang-format off
  enum Word : int {
    kJogMode, kPitch, kKeyLockPitch, kKeyLock, kPitchEnabled, kPitchRange, kPitchSlider,
    kCrossfaderGain, kVolume, kMonitorGain, kMonitorVolume, kTrim, kEqHigh, kEqMid, kEqLow, kCueOn,
    kSelectedEffect, kEffectOn1, kEffectOn2, kEffectOn3,
    kEffect1A, kEffect1B, kEffect2A, kEffect2B, kEffect3A, kEffect3B,
    kWordCount  // 26
  };
  // clang-format on

  int32_t words[kWordCount] = {};

  float FloatAt(Word w) const { return std::bit_cast<float>(words[w]); }
  void SetFloatAt(Word w, float v) { words[w] = std::bit_cast<int32_t>(v); }

  // The record a deck starts from when none was kept: jog mode 1 (bend), pitch off
  // at range 6 %, full gains and volumes, flat tone, echo selected, every effect
  // off with its parameters centred.
  static DeckSettings Defaults() {
    DeckSettings s;
    s.words[kJogMode] = kJogBend;
    s.SetFloatAt(kPitch, 0.0f);
    s.SetFloatAt(kKeyLockPitch, 0.0f);
    s.SetFloatAt(kPitchRange, kPitchRanges[0]);
    s.SetFloatAt(kPitchSlider, 0.0f);
    s.words[kCrossfaderGain] = s.words[kVolume] = s.words[kMonitorGain] = s.words[kMonitorVolume] = 100;
    s.words[kSelectedEffect] = 1;
    for (int w = kEffect1A; w <= kEffect3B; ++w) s.words[w] = 32;
    return s;
  }
};
