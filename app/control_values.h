// The rules the control handlers share: the surface's value ranges, the
// knobs' centre dead zone, and how a value becomes a level, a knob frame or a
// label's text.
// Thread: UI thread (the handlers').
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/deck_screen.h"
#include "audio/audio_engine.h"
#include "audio/deck_settings.h"
#include "link/lamp_map.h"

// The surface models (the MODEL report sets `Console::model`).
constexpr int32_t kModelRV720 = 0;  // decks mixed on the main output, cue on the monitor
constexpr int32_t kModelRV740 = 1;  // deck A on the main output, deck B on the monitor
// How a model routes the decks (takes effect at each deck's next load).
constexpr AudioEngine::RoutingMode RoutingFor(int32_t model) {
  return model == kModelRV740 ? AudioEngine::kSplitOutputs : AudioEngine::kMixWithCue;
}

// Faders and knobs report 0 ... 63; 32 is the centre.
constexpr int32_t kFaderMax = 63;
constexpr int32_t kFaderCentre = 32;
// A knob within one step of the centre reads as the centre.
constexpr int32_t kCentreDeadZone = 2;
// A fader value v gives the level v x 100 / 64 (0 ... 98).
constexpr int32_t kLevelPercent = 100;
constexpr int32_t kLevelSteps = 64;
// The knob sprites have 32 frames: value / 2.
constexpr int kKnobFrames = 32;

constexpr int32_t CentreDeadZone(int32_t value) {
  return (value - kFaderCentre < kCentreDeadZone && kFaderCentre - value < kCentreDeadZone) ? kFaderCentre : value;
}
constexpr int32_t LevelOf(int32_t value) { return value * kLevelPercent / kLevelSteps; }
// A value 0 ... 64 (a knob's 0 ... 63, an effect parameter's 0 ... 64) as a
// frame of the knob sprite, within the sprite.
constexpr int KnobFrame(int32_t value) { return std::clamp(value / 2, 0, kKnobFrames - 1); }

// The hot cues' lamps, cue 1 ... 3.
constexpr surface::Lamp kHotCueLamps[kHotCueCount] = {surface::kLampHotCue1, surface::kLampHotCue2,
                                                      surface::kLampHotCue3};
// The pitch ranges' lamps, in the order of kPitchRanges.
constexpr surface::Lamp kRangeLamps[] = {surface::kLampPitchRange6, surface::kLampPitchRange12,
                                         surface::kLampPitchRange25, surface::kLampPitchRange50};
static_assert(std::size(kRangeLamps) == std::size(kPitchRanges));

// The labels' texts, printf style (ASCII only).
std::u16string LabelText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%.2f%%": a pitch in percent.
std::u16string PitchText(float percent);
// A tempo in BPM, as the settings store writes it.
std::u16string BpmText(float bpm);
// "%02d:%02d": minutes and seconds of `ms` (negative counts as 0).
std::u16string MinutesSecondsText(int32_t ms);
// "%02d": the tenths of the second of `ms` times ten ("00", "10" ... "90").
std::u16string TenthsText(int32_t ms);
