// The track effects (select, on, the two knobs) and the twelve sample slots
// (cursor, play, record, volume) of each half, with the slots' notices.
//
// Effect knobs: the surface reports 0 ... 63, the effects take 0 ... 64 with
// 32 as the centre and default. A knob value v gives the parameter
// v x 64 / 63 (truncated): 0 -> 0, 32 -> 32, 63 -> 64, so both ends and the
// centre are reached and the steps stay even.
#include "app/console.h"
#include "app/control_values.h"
#include "link/protocol.h"
#include "platform/debug_log.h"

namespace {

constexpr const char16_t* kEffectNames[] = {u"ECHO", u"FLANGE", u"FILTER"};  // effects 1, 2, 3
// Holds because SamplePadFrame pairs its frames: 0 and 1 playing, 2 and 3 recorded, 4 and 5 empty.
// Reordering that enum would break PadFrame.
constexpr int32_t kPadSelected = 1;                                          // the framed pad is the unframed one + 1
// The sample volume knob shows a slot volume 0 ... 100 as 0 ... 31.
constexpr int32_t kVolumeKnobSteps = 31;

// Clamping first keeps an out-of-range report within the parameter range: 70 counts as 63 and
// gives 64. Since v x 64 / 63 is v plus a fraction below one for every v under 63, the parameter
// 63 is never produced: 62 gives 62, and the next step gives 64.
constexpr int32_t EffectParameterOf(int32_t knob) {
  return std::clamp(knob, 0, kFaderMax) * TrackEffects::kParamMax / kFaderMax;
}

}  // namespace

// Draws the knobs from the stored parameters, not from the physical knobs, which may stand
// elsewhere after another effect is selected. A parameter of 64 would be frame 32, which KnobFrame
// caps at 31.
void Console::ShowEffectKnobs(int side) {
  Track* track = TrackOf(side);
  if (track == nullptr) return;
  const TrackEffects& fx = track->effects();
  half[side].effectKnob1.SetFrame(KnobFrame(fx.EffectParamA()));
  half[side].effectKnob2.SetFrame(KnobFrame(fx.EffectParamB()));
}

bool Console::OnEffectSamplerButton(int side, int32_t code) {
  using namespace surface;
  // The sample buttons leave here, before the track check below, because slots can be played
  // without a loaded track.
  switch (code) {
    case kButtonEffectSelect:
    case kButtonEffectOn: break;
    case kButtonSamplePlay: OnSamplePlay(side); return true;
    case kButtonSampleRecord: OnSampleRecord(side); return true;
    default: return false;
  }
  Deck* deck = DeckOf(side);
  Track* track = TrackOf(side);
  if (deck == nullptr || track == nullptr) return true;
  TrackEffects& fx = track->effects();
  if (code == kButtonEffectSelect) {
    fx.SelectNextEffect();
    ShowEffectKnobs(side);
    // Effect ids count up from kEcho, so subtracting it gives the index into the names.
    half[side].effectName.SetText(kEffectNames[fx.SelectedEffect() - TrackEffects::kEcho]);
  } else {
    fx.SetEffectOn(!fx.EffectOn());
    // The filter shapes the equaliser's bands; switched off, the tone knobs
    // take the bands back.
    if (fx.SelectedEffect() == TrackEffects::kFilter && !fx.EffectOn())
      deck->SetEq(deck->eqLow(), deck->eqMid(), deck->eqHigh());
  }
  // Needed after a select as well as a switch, because each effect keeps its own on state and the
  // lamp shows the selected one's.
  SetHalfLamp(side, kLampEffectOn, fx.EffectOn());
  RedrawEffectButtons(side);
  return true;
}

void Console::OnEffectKnob(int side, int knob, int32_t value) {
  Track* track = TrackOf(side);
  if (DeckOf(side) == nullptr || track == nullptr) return;
  const int32_t p = EffectParameterOf(value);
  if (knob == 1) {
    track->effects().SetEffectParamA(p);
    half[side].effectKnob1.SetFrame(KnobFrame(p));
  } else {
    track->effects().SetEffectParamB(p);
    half[side].effectKnob2.SetFrame(KnobFrame(p));
  }
}

namespace {
// Both halves work on the same twelve slots, each with its own cursor, and the cursors may meet on
// one slot. That is why the handlers below also update the other half's pads, lamps and knobs.
int CursorOf(const AudioEngine& engine, int side) { return side == 0 ? engine.leftSlot() : engine.rightSlot(); }

// The pad of `slot` on a half: `playing` or recorded, framed under the half's cursor.
int PadFrame(int unframed, bool underCursor) { return unframed + (underCursor ? kPadSelected : 0); }
}  // namespace

void Console::OnSampleSelect(int side, int32_t value) {
  if (!engine) return;
  Sampler& old = engine->sampler(CursorOf(*engine, side));
  // Ends the recording while the cursor still points at its slot; once the cursor has moved, this
  // half's record button would address another slot.
  if (old.recording()) old.StopRecording();
  const int from = CursorOf(*engine, side);
  // Wraps at both ends: 11 + 1 gives 0, and going back from 0 gives (0 + 11) % 12 = 11. Adding
  // kSlotCount - 1 instead of subtracting 1 avoids a negative remainder.
  const int to = value >= 1 ? (from + 1) % Sampler::kSlotCount : (from + Sampler::kSlotCount - 1) % Sampler::kSlotCount;
  if (side == 0) {
    engine->SetLeftSlot(to);
  } else {
    engine->SetRightSlot(to);
  }
  RedrawPads(side);
  // Darkened here because OnSampleNotify changes the record lamp only for a half whose cursor is
  // on the slot, and this cursor has just left it.
  half[side].recordLamp.SetState(ui::kUnlit);
  const Sampler& slot = engine->sampler(to);
  SetHalfLamp(side, surface::kLampSamplePlaying, slot.playing());
  // Shows the new slot's own volume, not the physical knob's position: a volume of 50 gives 50 x
  // 31 / 100 = frame 15.
  half[side].sampleVolumeKnob.SetFrame(slot.volume() * kVolumeKnobSteps / kLevelPercent);
}

void Console::OnSamplePlay(int side) {
  if (!engine) return;
  const int other = 1 - side;
  const int s = CursorOf(*engine, side);
  Sampler& slot = engine->sampler(s);
  const bool otherOnIt = CursorOf(*engine, other) == s;
  if (slot.playing()) {
    slot.StopPlayback();
    // This half's pad is framed without a test, since s is its own cursor; the other half's is
    // framed only if its cursor is on s too.
    half[side].sampleLamp[s].SetFrame(kPadRecordedSelected);
    half[other].sampleLamp[s].SetFrame(PadFrame(kPadRecorded, otherOnIt));
  } else if (slot.StartPlayback() && slot.playing()) {
    half[side].sampleLamp[s].SetFrame(kPadPlayingSelected);
    half[other].sampleLamp[s].SetFrame(PadFrame(kPadPlaying, otherOnIt));
  }
  // Both lamps are read back from the slots, whichever branch ran, so they are right even when the
  // two cursors share a slot.
  for (int h = 0; h < kHalves; ++h)
    SetHalfLamp(h, surface::kLampSamplePlaying, engine->sampler(CursorOf(*engine, h)).playing());
}

// Toggles recording of this half's deck into the slot under its cursor. The slot gets its source
// before it starts, and the deck gets the slot as recorder last. The record lamp is not touched
// here: OnSampleNotify lights and darkens it when the slot's notices arrive.
void Console::OnSampleRecord(int side) {
  Deck* deck = DeckOf(side);
  if (!engine || deck == nullptr) return;
  const int other = 1 - side;
  const int s = CursorOf(*engine, side);
  Sampler& slot = engine->sampler(s);
  if (!slot.recording()) {
    slot.AttachSource(deck);
    slot.StartRecording();
    deck->SetRecorder(&slot);
    SetHalfLamp(side, surface::kLampSamplePlaying, false);
    SetHalfLamp(other, surface::kLampSamplePlaying, engine->sampler(CursorOf(*engine, other)).playing());
  } else {
    slot.StopRecording();
    // With nothing recorded the pads are left to the stop notice, which chooses the empty frame.
    if (slot.length() > 0) {
      half[side].sampleLamp[s].SetFrame(kPadRecordedSelected);
      half[other].sampleLamp[s].SetFrame(PadFrame(kPadRecorded, CursorOf(*engine, other) == s));
    }
  }
}

void Console::OnSampleVolume(int side, int32_t value) {
  if (!engine) return;
  const int s = CursorOf(*engine, side);
  // The volume belongs to the slot, not the half: 32 sets 50 and 63 sets 98. A half whose cursor
  // shares the slot therefore shows the same knob frame.
  engine->sampler(s).SetVolume(LevelOf(value));
  half[side].sampleVolumeKnob.SetFrame(KnobFrame(value));
  const int other = 1 - side;
  if (CursorOf(*engine, other) == s) half[other].sampleVolumeKnob.SetFrame(KnobFrame(value));
}

void Console::OnSampleNotify(int32_t code, int32_t slot) {
  platform::DebugLine(platform::LogLevel::Trace, "sample notice %d slot %d", code, slot);
  // The slot number indexes the pads and samplers below, so anything outside 0 to 11 is dropped.
  if (!engine || slot < 0 || slot >= Sampler::kSlotCount) return;
  const bool recorded = engine->sampler(slot).length() > 0;
  for (int side = 0; side < kHalves; ++side) {
    const bool underCursor = CursorOf(*engine, side) == slot;
    if (code == kSampleRecordStart) {
      if (underCursor) half[side].recordLamp.SetState(ui::kLit);
    } else if (code == kSampleRecordStop) {
      if (underCursor) half[side].recordLamp.SetState(ui::kUnlit);
      // The pad changes on both halves, wherever their cursors are, while the record lamp follows
      // only the slot under the cursor. An empty slot becomes frame 4, or 5 when framed.
      half[side].sampleLamp[slot].SetFrame(PadFrame(recorded ? kPadRecorded : kPadEmpty, underCursor));
    }
  }
}
