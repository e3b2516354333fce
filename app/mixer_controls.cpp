// The mixer: gain, the three tone bands with their kill lamps, the channel
// faders, the crossfader with its curve switch and the headphone cue selector.
// Without a deck the knobs go into the engine's default record of the half, so
// the next deck there starts where the surface stands.
#include <algorithm>

#include "app/console.h"
#include "app/control_values.h"
#include "link/protocol.h"

namespace {

// The gain knob's centre: a loaded deck is trimmed from 36, the default
// record from 32 (two offsets as the surface's knob has always been read).
constexpr int32_t kDeckGainCentre = 36;
constexpr int32_t kToneLimit = 100;
constexpr int32_t kFullGain = 100;
// RV720 smooth curve: 80 ... 100 over the fader, a cut at the far two steps.
constexpr int32_t kCurveFloor = 80;
constexpr int32_t kCurveSpan = 25;
constexpr int32_t kCutLow = 2;    // crossfader below this: deck B silent
constexpr int32_t kCutHigh = 62;  // crossfader from this on: deck A silent
// Cue selector on the RV720: deck A cued below 20, deck B from 44 on.
constexpr int32_t kCueALimit = 20;
constexpr int32_t kCueBFrom = 44;

// Tone or trim of a knob value around the centre: -100 ... 96.
constexpr int32_t AroundCentre(int32_t v, int32_t centre) { return (v - centre) * kToneLimit / kFaderCentre; }
constexpr int32_t ClampLevel(int32_t v) { return std::clamp(v, 0, kFullGain); }

}  // namespace

void Console::OnGain(int side, int32_t value) {
  if (Deck* deck = DeckOf(side)) {
    deck->SetTrim(AroundCentre(value, kDeckGainCentre));
  } else if (engine) {
    engine->defaults(side).words[DeckSettings::kTrim] = AroundCentre(value, kFaderCentre);
  }
  half[side].gainKnob.SetFrame(KnobFrame(value));
}

void Console::OnEq(int side, DeckSettings::Word band, int32_t value) {
  const int32_t v = CentreDeadZone(value);
  if (Deck* deck = DeckOf(side)) {
    int32_t tone[] = {deck->eqLow(), deck->eqMid(), deck->eqHigh()};
    const int index = band == DeckSettings::kEqLow ? 0 : band == DeckSettings::kEqMid ? 1 : 2;
    tone[index] = std::clamp(AroundCentre(v, kFaderCentre), -kToneLimit, kToneLimit);
    deck->SetEq(tone[0], tone[1], tone[2]);
  } else if (engine) {
    engine->defaults(side).words[band] = AroundCentre(v, kFaderCentre);
  }
  ScreenHalf& h = half[side];
  ui::Widget& knob = band == DeckSettings::kEqLow ? h.lowKnob : band == DeckSettings::kEqMid ? h.midKnob : h.highKnob;
  knob.SetFrame(KnobFrame(v));
  const surface::Lamp kill = band == DeckSettings::kEqLow   ? surface::kLampLowKill
                             : band == DeckSettings::kEqMid ? surface::kLampMidKill
                                                            : surface::kLampHighKill;
  SetHalfLamp(side, kill, v == 0);
}

void Console::OnChannelFader(int side, int32_t value) {
  if (Deck* deck = DeckOf(side)) deck->SetVolume(LevelOf(value));
  half[side].volumeFader.SetValue(value);
  if (engine) engine->defaults(side).words[DeckSettings::kVolume] = LevelOf(value);
}

void Console::OnCrossfader(int32_t value) {
  crossfader.SetValue(value);
  lastCrossfader = value;
  int32_t gain[kHalves];
  if (model == kModelRV740) {
    // The decks have outputs of their own: the crossfader does not mix.
    gain[0] = gain[1] = kFullGain;
  } else if (model == kModelRV720) {
    const bool sharp = xfaderCurve != 0;
    gain[1] = value < kCutLow ? 0 : sharp ? kFullGain : value * kCurveSpan / kLevelSteps + kCurveFloor;
    gain[0] = value >= kCutHigh ? 0
              : sharp           ? kFullGain
                                : (kLevelSteps - value) * kCurveSpan / kLevelSteps + kCurveFloor;
  } else {
    return;
  }
  for (int side = 0; side < kHalves; ++side) {
    if (Deck* deck = DeckOf(side)) deck->SetCrossfaderGain(ClampLevel(gain[side]));  // re-applies the volume
    if (engine) engine->defaults(side).words[DeckSettings::kCrossfaderGain] = gain[side];
  }
}

void Console::OnCrossfaderCurve(int32_t value) {
  xfaderCurve = value;
  // The crossfader is applied again with the new curve.
  if (loop_ != nullptr) loop_->Post(WM_SURFACE_CONTROL, surface::CROSSFADER, lastCrossfader);
}

void Console::OnCueMix(int32_t value) {
  int32_t cue[kHalves], gain[kHalves], defaultGain[kHalves];
  if (model == kModelRV740) {
    // Deck B is on the monitor output already; nothing is cued.
    cue[0] = cue[1] = 0;
    gain[0] = gain[1] = kFullGain;
    defaultGain[0] = 0;
    defaultGain[1] = kFullGain;
  } else if (model == kModelRV720) {
    cue[0] = value < kCueALimit;
    cue[1] = value >= kCueBFrom;
    gain[0] = value >= kFaderMax ? 0 : ClampLevel(AroundCentre(kFaderCentre, value));
    gain[1] = value < 1 ? 0 : ClampLevel(AroundCentre(value, kFaderCentre));
    defaultGain[0] = AroundCentre(kFaderCentre, value);  // the deck's ApplySettings clamps
    defaultGain[1] = AroundCentre(value, kFaderCentre);
  } else {
    return;
  }
  for (int side = 0; side < kHalves; ++side) {
    if (Deck* deck = DeckOf(side)) {
      deck->SetCue(cue[side] != 0);
      deck->SetMonitorGain(gain[side]);  // re-applies the monitor volume
    }
    if (engine) {
      engine->defaults(side).words[DeckSettings::kCueOn] = cue[side];
      engine->defaults(side).words[DeckSettings::kMonitorGain] = defaultGain[side];
    }
  }
}
