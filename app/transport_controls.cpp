// The controls that move a deck: jog, pitch fader, the model report and the
// transport, cue, loop, pitch and sync buttons of each half.
#include <cmath>
#include <cstdint>

#include "app/console.h"
#include "app/control_values.h"
#include "link/protocol.h"
#include "platform/debug_log.h"

using surface::Lamp;

namespace {

// Passed to SetPitch with true as second argument, while the fader and Sync pass false.
constexpr float kBendPercent = 25.0f;      // the bend buttons glide to +-25 %
constexpr float kPitchPerStep = 0.03125f;  // one fader step is range / 32
// Sync does nothing when the two tempos are further apart than this.
constexpr float kMaxSyncPercent = 50.0f;

// Loop lengths in beats, as the half's loop-length row shows them, and the
// lamp of each length.
constexpr float kLoopLengths[kLoopLengthCount] = {0.03125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 4, 8, 16, 32};
// Runs parallel to kLoopLengths: index 5 is one beat and kLampLoop1. An entry added to one table
// needs its partner at the same index in the other.
constexpr Lamp kLoopLengthLamps[kLoopLengthCount] = {surface::kLampLoopThirtySecond,
                                                     surface::kLampLoopSixteenth,
                                                     surface::kLampLoopEighth,
                                                     surface::kLampLoopQuarter,
                                                     surface::kLampLoopHalf,
                                                     surface::kLampLoop1,
                                                     surface::kLampLoop2,
                                                     surface::kLampLoop4,
                                                     surface::kLampLoop8,
                                                     surface::kLampLoop16,
                                                     surface::kLampLoop32};

// A right-half control has the left one's number plus a fixed offset; side 0 adds nothing.
int32_t HalfControl(int side, surface::ControlId leftId) { return leftId + side * surface::kRightHalfOffset; }

}  // namespace

// Called by the controls that break the match between the decks. The test keeps every jog message
// from sending two lamp updates, and clearing the flag stops BlinkLamps from lighting the lamps
// again at its next phase.
void Console::EndSyncBlink() {
  if (syncBlink != 0) {
    SetHalfLamp(0, surface::kLampSync, false);
    SetHalfLamp(1, surface::kLampSync, false);
  }
  syncBlink = 0;
}

void Console::ShowPitch(int side, float percent) { half[side].pitchLabel.SetText(PitchText(percent)); }

// Shows the tempo as played: 120 BPM at +5 % pitch gives 126. Without a deck the pitch counts as
// 0, but the engine must exist.
void Console::ShowBpm(int side) {
  const Deck* deck = DeckOf(side);
  const float pitch = deck != nullptr ? deck->pitch() : 0.0f;
  half[side].bpmLabel.SetText(BpmText((1.0f + pitch * 0.01f) * engine->view(side).bpm()));
}

// Sends the position round as if the fader had moved, so the pitch is worked out in one place. The
// message is handled after the current button handler has finished, with the deck's new settings
// in force.
void Console::RepostPitchFader(int side, int32_t value) {
  if (loop_ != nullptr) loop_->Post(WM_SURFACE_CONTROL, HalfControl(side, surface::PITCH_A), value);
}

void Console::OnJog(int side, int32_t value) {
  Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  deck->Jog(value);
  EndSyncBlink();
}

void Console::OnJogTouch(int side, int32_t value) {
  // A touch alone leaves the sync blink running; only a jog movement ends it.
  if (Deck* deck = DeckOf(side)) deck->JogTouch(value != 0);
}

void Console::OnPitchFader(int side, int32_t value) {
  // The slider on the screen runs opposite to the surface's fader. The pitch-range button relies
  // on this when it turns the slider's value back with the same subtraction.
  half[side].pitchFader.SetValue(kFaderMax - value);
  // Kept even without a deck or with the pitch off, so that switching the pitch on later can apply
  // the place where the fader really stands.
  transport[side].lastPitchFader = value;
  Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  if (deck->pitchEnabled()) {
    const int32_t v = CentreDeadZone(value);
    // With a range of 8 %, a value 8 steps below the centre gives -(8 * 8 / 32) = -2 %. The top
    // end is set to the full range directly, whatever the step count would give.
    const float range = deck->pitchRange();
    // + 0: the centre gives +0, which the label shows as "0.00%", not "-0.00%".
    const float p = v >= kFaderMax ? range : -(static_cast<float>(kFaderCentre - v) * range * kPitchPerStep) + 0.0f;
    deck->SetPitch(p, false);
    deck->SetPitchSlider(p);
    ShowPitch(side, p);
    // Comes after SetPitch because ShowBpm reads the pitch back from the deck.
    ShowBpm(side);
  }
  EndSyncBlink();
}

// An unknown model returns before anything is touched. A known one sets autoPlay for both halves,
// replacing what the auto-play button had chosen.
void Console::OnModel(int32_t value) {
  int32_t autoPlay = 0;
  if (value == surface::kModel720) {
    model = kModelRV720;
    autoPlay = 0;
    platform::DebugLine(platform::LogLevel::Notice, "Device Type: RV720");
  } else if (value == surface::kModel740) {
    model = kModelRV740;
    autoPlay = 1;
    platform::DebugLine(platform::LogLevel::Notice, "Device Type: RV740");
  } else {
    return;
  }
  // Takes effect at each deck's next load.
  if (engine) engine->SetRoutingMode(RoutingFor(model));
  for (int side = 0; side < kHalves; ++side) {
    transport[side].autoPlay = autoPlay;
    // The single-track lamp follows at once, not only at the next load.
    SetHalfLamp(side, surface::kLampSingleTrack, autoPlay == 0);
  }
}

// The first switch handles the buttons that have their own method or need no deck, and lets the
// rest through to the second, which works on the deck and its track. False means the code is not a
// transport button; a known button without a deck still gives true.
bool Console::OnTransportButton(int side, int32_t code) {
  using namespace surface;
  switch (code) {
    case kButtonHotCue1: OnHotCue(side, 0); return true;
    case kButtonHotCue2: OnHotCue(side, 1); return true;
    case kButtonHotCue3: OnHotCue(side, 2); return true;
    case kButtonLoopIn:
    case kButtonLoopOut:
    case kButtonReloop:
    case kButtonAutoLoop8:
    case kButtonAutoLoop4:
    case kButtonAutoLoop2:
    case kButtonLoopHalve:
    case kButtonLoopDouble: OnLoopButton(side, code); return true;
    case kButtonKeyLock:
    case kButtonPitchOn:
    case kButtonPitchRange:
    case kButtonBendUp:
    case kButtonBendDown:
    case kButtonBendRelease:
    case kButtonBendRelease2: OnPitchButton(side, code); return true;
    case kButtonSync: Sync(side); return true;
    case kButtonAutoPlay:
      // Works without a deck.
      transport[side].autoPlay = transport[side].autoPlay != 0 ? 0 : 1;
      SetHalfLamp(side, kLampSingleTrack, transport[side].autoPlay == 0);
      return true;
    case kButtonCue:
    case kButtonCuePlay:
    case kButtonPlayPause:
    case kButtonHotCueDelete:
    case kButtonJogMode:
    case kButtonReverse: break;
    default: return false;
  }
  Deck* deck = DeckOf(side);
  Track* track = TrackOf(side);
  if (deck == nullptr || track == nullptr) return true;
  TransportHalf& t = transport[side];
  switch (code) {
    case kButtonCue:
      // On a paused deck the button only arms: the next cue-play press then stores the position
      // instead of starting playback.
      if (deck->paused()) {
        t.cueArmed = 1;
        return true;
      }
      // The intent to play has to go as well as the playback, or a track-end notice handled later
      // could still load the next track.
      deck->SetWantPlay(false);
      deck->Pause();
      deck->ResetOutputs(true);
      // A negative cue means none is set. The deck then goes to the very start with autoPlay on,
      // or to the first sound in single-track mode.
      if (deck->lastCue() >= 0) {
        deck->SeekTo(deck->lastCue());
      } else {
        deck->SeekTo(t.autoPlay != 0 ? 0 : track->firstSoundMs());
      }
      SetHalfLamp(side, kLampCue, true);
      SetHalfLamp(side, kLampCuePlay, false);
      SetHalfLamp(side, kLampPlay, false);
      break;
    case kButtonCuePlay:
      if (deck->paused() && t.cueArmed != 0) {
        // The paused position becomes hot cue 1 and the cue point; the deck stays.
        deck->SetHotCue(0, track->positionMs());
        t.cueArmed = 0;
        StoreHotCue(side, 0);
        SetHalfLamp(side, kLampHotCue1, true);
        // BlinkLamps may have left the lamp of the former last cue in its dark phase, so the other
        // two are set again from the cues themselves.
        SetHalfLamp(side, kLampHotCue2, deck->hotCue(1) >= 0);
        SetHalfLamp(side, kLampHotCue3, deck->hotCue(2) >= 0);
        return true;
      }
      deck->SetWantPlay(true);
      // While the wheel holds the deck the wish to play is remembered, but position and lamps stay
      // as they are.
      if (deck->scratching()) return true;
      // The start is tried when there is no cue point or the seek to it is refused. If that seek
      // fails too, nothing is started and no lamp changes.
      if (deck->lastCue() < 0 || !deck->SeekTo(deck->lastCue())) {
        if (!deck->SeekTo(t.autoPlay != 0 ? 0 : track->firstSoundMs())) return true;
      }
      // A deck already playing just carries on from the new place.
      if (deck->paused()) {
        deck->ResetOutputs(true);
        deck->Play();
      }
      SetHalfLamp(side, kLampCue, false);
      SetHalfLamp(side, kLampCuePlay, true);
      SetHalfLamp(side, kLampPlay, false);
      break;
    case kButtonPlayPause:
      // Refused until enough is decoded to play on without a gap.
      if ((!track->ready() && !track->decodeDone()) || deck->scratching()) return true;
      if (deck->paused()) {
        deck->Play();
        deck->SetWantPlay(true);
        // Disarmed here, or cue-play after a later pause would overwrite hot cue 1 instead of
        // playing.
        t.cueArmed = 0;
        SetHalfLamp(side, kLampCue, false);
        SetHalfLamp(side, kLampCuePlay, false);
        SetHalfLamp(side, kLampPlay, true);
      } else {
        deck->Pause();
        deck->SetWantPlay(false);
        SetHalfLamp(side, kLampCue, false);
        SetHalfLamp(side, kLampCuePlay, false);
        SetHalfLamp(side, kLampPlay, false);
      }
      break;
    // Stays on until the next hot-cue press uses it up or this button is pressed again.
    case kButtonHotCueDelete: t.hotCueDeleteMode = t.hotCueDeleteMode != 0 ? 0 : 1; return true;
    case kButtonJogMode:
      deck->CycleJogMode();
      // Scratch mode keeps the lamp as it is: it blinks.
      if (deck->jogMode() != kJogScratch) SetHalfLamp(side, kLampJogMode, deck->jogMode() == kJogSearch);
      return true;
    case kButtonReverse:
      deck->SetForward(!deck->forward());
      SetHalfLamp(side, kLampReverse, !deck->forward());
      break;
    default: return true;
  }
  // Reached by the buttons that moved, started, stopped or turned the deck, after which a sync no
  // longer holds. Those that returned earlier leave the blink running.
  EndSyncBlink();
  return true;
}

void Console::OnHotCue(int side, int cue) {
  Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  TransportHalf& t = transport[side];
  // Delete mode lasts for one press: it is cleared before the cue is removed, so the next press
  // works normally.
  if (t.hotCueDeleteMode != 0) {
    t.hotCueDeleteMode = 0;
    deck->ClearHotCue(cue);
    SetHalfLamp(side, kHotCueLamps[cue], false);
  } else {
    // Read before HotCue, which may start a paused deck; the comparison further down tells whether
    // it did.
    const bool wasPaused = deck->paused();
    // The cue that was blinking until now may be dark at this moment, so the other lamps are
    // restored to steady on or off.
    for (int other = 0; other < kHotCueCount; ++other) {
      if (other != cue) SetHalfLamp(side, kHotCueLamps[other], deck->hotCue(other) >= 0);
    }
    deck->HotCue(cue);
    SetHalfLamp(side, kHotCueLamps[cue], true);
    if (wasPaused && !deck->paused()) {
      deck->SetWantPlay(true);
      SetHalfLamp(side, surface::kLampPlay, false);
      SetHalfLamp(side, surface::kLampCuePlay, true);
      SetHalfLamp(side, surface::kLampCue, false);
    }
  }
  // Runs after a deletion too, so the record follows whatever the deck now holds for this cue.
  StoreHotCue(side, cue);
  EndSyncBlink();
}

void Console::StoreHotCue(int side, int cue) {
  const Deck* deck = DeckOf(side);
  const Track* track = TrackOf(side);
  if (deck == nullptr || track == nullptr || !trackStore) return;
  TrackSettings record;
  // Only a track that has a record keeps its cues; the tempo creates it.
  if (!trackStore->Get(track->path().View(), &record)) return;
  // The record is read first and a single field replaced, so the tempo and the other two cues
  // survive the update.
  int32_t* const cues[kHotCueCount] = {&record.cue1, &record.cue2, &record.cue3};
  *cues[cue] = deck->hotCue(cue);
  trackStore->Update(record);
}

void Console::OnLoopButton(int side, int32_t code) {
  using namespace surface;
  Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  ScreenHalf& h = half[side];
  // Cases that break end a sync blink; reloop, halve and double return and leave it running.
  switch (code) {
    case kButtonLoopIn:
      deck->LoopIn();
      h.loopIn.SetState(ui::kLit);
      SetHalfLamp(side, kLampLoopIn, true);
      // A new loop start makes the lamps of the previous loop's end and length out of date.
      for (Lamp lamp : {kLampLoopOut, kLampAutoLoop8, kLampAutoLoop4, kLampAutoLoop2}) SetHalfLamp(side, lamp, false);
      break;
    case kButtonLoopOut:
      deck->LoopOut();
      h.loopIn.SetState(ui::kUnlit);
      // The deck decides what the press meant. An active loop gets its end mark and lamps;
      // otherwise the marks, the loop lamps and the whole length row are cleared.
      if (deck->loopActive()) {
        waveform[side].SetLoopOutMark(deck->loopOut());
        SetHalfLamp(side, kLampLoopIn, true);
        SetHalfLamp(side, kLampLoopOut, true);
      } else {
        waveform[side].ClearLoopMarks();
        for (Lamp lamp : {kLampLoopIn, kLampLoopOut, kLampAutoLoop8, kLampAutoLoop4, kLampAutoLoop2})
          SetHalfLamp(side, lamp, false);
        for (int k = 0; k < kLoopLengthCount; ++k) {
          SetHalfLamp(side, kLoopLengthLamps[k], false);
          h.loopLength[k].SetState(ui::kUnlit);
        }
      }
      break;
    case kButtonReloop:
      deck->Reloop();
      SetHalfLamp(side, kLampLoopIn, deck->loopActive());
      SetHalfLamp(side, kLampLoopOut, deck->loopActive());
      return;
    case kButtonAutoLoop8:
    case kButtonAutoLoop4:
    case kButtonAutoLoop2:
      deck->AutoLoop(code == kButtonAutoLoop8 ? 8.0f : code == kButtonAutoLoop4 ? 4.0f : 2.0f);
      // A loop the deck did not set leaves the lamps untouched.
      if (deck->loopActive()) {
        SetHalfLamp(side, kLampLoopIn, true);
        SetHalfLamp(side, kLampLoopOut, true);
        // The loop's length on the row and its auto-loop lamp alone.
        RefreshLoopLamps(side);
      }
      break;
    case kButtonLoopHalve:
    case kButtonLoopDouble:
      deck->ScaleLoop(code == kButtonLoopHalve ? -1 : 1);
      if (deck->loopActive()) RefreshLoopLamps(side);
      return;
    default: return;
  }
  EndSyncBlink();
}

// Called after the deck's loop has changed, since it reads the new length back from the deck.
void Console::RefreshLoopLamps(int side) {
  const Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  ScreenHalf& h = half[side];
  const float beats = deck->loopBeats();
  int shown = -1;
  for (int k = 0; k < kLoopLengthCount; ++k) {
    // Exact comparison works because the table holds powers of two, which a float stores exactly,
    // and halving or doubling them stays exact: 4 halved is 2, index 6.
    if (beats == kLoopLengths[k]) shown = k;
  }
  // A length outside the table, such as 64 beats, leaves the row as it was, while the three
  // auto-loop lamps still go out.
  if (shown >= 0) {
    for (int k = 0; k < kLoopLengthCount; ++k) h.loopLength[k].SetState(k == shown ? ui::kLit : ui::kUnlit);
  }
  SetHalfLamp(side, surface::kLampAutoLoop2, beats == 2.0f);
  SetHalfLamp(side, surface::kLampAutoLoop4, beats == 4.0f);
  SetHalfLamp(side, surface::kLampAutoLoop8, beats == 8.0f);
  // The surface's lamps copy the row rather than the length, so both agree even when the row was
  // left alone.
  for (int k = 0; k < kLoopLengthCount; ++k)
    SetHalfLamp(side, kLoopLengthLamps[k], h.loopLength[k].GetState() == ui::kLit);
}

void Console::ShowRangeLamps(int side) {
  const Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  // Range r belongs to lamp r, so the two tables must keep the same order. The comparison is exact
  // and expects the deck's range to be one of the table's values.
  for (size_t r = 0; r < std::size(kRangeLamps); ++r)
    SetHalfLamp(side, kRangeLamps[r], deck->pitchRange() == kPitchRanges[r]);
}

void Console::OnPitchButton(int side, int32_t code) {
  using namespace surface;
  Deck* deck = DeckOf(side);
  if (deck == nullptr) return;
  ScreenHalf& h = half[side];
  switch (code) {
    case kButtonKeyLock:
      if (!deck->pitchEnabled()) return;
      deck->SetKeyLock(!deck->keyLock());
      h.keyLockLamp.SetState(deck->keyLock() ? ui::kLit : ui::kUnlit);
      SetHalfLamp(side, kLampKeyLock, deck->keyLock());
      return;
    case kButtonPitchOn:
      deck->SetPitchEnabled(!deck->pitchEnabled());
      // With the pitch now on, the returning message applies the fader's place. With it off, the
      // message only moves the slider, which is why the labels are reset below.
      RepostPitchFader(side, transport[side].lastPitchFader);
      if (!deck->pitchEnabled()) {
        // Key lock goes off together with the pitch; its own button is refused until the pitch is
        // on again.
        deck->SetKeyLock(false);
        h.keyLockLamp.SetState(ui::kUnlit);
        for (Lamp lamp : kRangeLamps) SetHalfLamp(side, lamp, false);
        SetHalfLamp(side, kLampKeyLock, false);
        h.pitchLabel.SetText(PitchText(0.0f));
        h.bpmLabel.SetText(BpmText(engine->view(side).bpm()));
      } else {
        ShowRangeLamps(side);
        SetHalfLamp(side, kLampKeyLock, deck->keyLock());
      }
      SetHalfLamp(side, kLampPitchOn, deck->pitchEnabled());
      break;
    case kButtonPitchRange:
      if (!deck->pitchEnabled()) return;
      deck->CyclePitchRange();
      h.pitchRange.SetText(LabelText("%d%%", static_cast<int>(deck->pitchRange())));
      // The fader is applied again with the new range (and ends a sync blink).
      RepostPitchFader(side, kFaderMax - h.pitchFader.GetValue());
      ShowRangeLamps(side);
      return;
    case kButtonBendUp: deck->SetPitch(kBendPercent, true); break;
    case kButtonBendDown: deck->SetPitch(-kBendPercent, true); break;
    case kButtonBendRelease:
    // Returns without ending a sync blink, since the bend press before it has already done so.
    case kButtonBendRelease2: deck->SetPitch(0, true); return;
    default: return;
  }
  EndSyncBlink();
}

// Matches this deck's speed to the other's, then moves it so that the beats fall together. Both
// decks must be playing and fully analysed.
void Console::Sync(int side) {
  const int other = 1 - side;
  Deck* t = DeckOf(side);
  Deck* o = DeckOf(other);
  if (t == nullptr || o == nullptr) return;
  const PeakStore& tView = engine->view(side);
  const PeakStore& oView = engine->view(other);
  if (!tView.analysisDone() || !oView.analysisDone() || t->paused() || o->paused()) return;
  // The pitch that makes this deck sound at the other's current tempo: 126 BPM at 0 % against 120
  // BPM gives +5 %.
  const float d = ((1.0f + o->pitch() * 0.01f) * oView.bpm() / tView.bpm()) * 100.0f - 100.0f;
  // Written as a negated test because comparisons with NaN are false, so NaN also returns here. A
  // deck at 90 BPM asked to follow 140 would need about 56 % and is refused too.
  if (!(std::fabs(d) <= kMaxSyncPercent)) return;  // also a tempo that is not a number
  t->SetPitch(0, false);
  t->SetKeyLock(true);
  t->SetPitch(d, false);
  // Beat alignment as heard: this deck's next beat is heard as far from now,
  // in its own beats, as the other deck's next beat. The other deck is heard
  // behind its read position by what its output and stretcher hold; what this
  // deck reads from the new place is heard once its output's queue has played.
  const int32_t tPos = t->track()->positionMs();
  const int32_t oHeard = o->track()->positionMs() - o->HeardLagMs();
  const int64_t nT = tView.NextBeat(tPos), nO = oView.NextBeat(oHeard);
  const int64_t oBeat = oView.beatLengthMs();
  // The queue is measured in playing time; at the new speed it covers more or less of the track,
  // so 40 ms at +5 % is 42 ms of track.
  const auto tQueue = static_cast<int64_t>(std::lround(t->OutputQueueMs() * (1.0f + d * 0.01f)));
  // With beats of 500 and 476 ms, the other deck's next beat 238 ms away is half a beat, or 250 ms
  // here. If this deck's next beat is at 10000 and the queue covers 42, it goes to 9792. Without a
  // beat length the seek is left out and only the speed is matched.
  if (oBeat > 0) t->SeekTo(static_cast<int32_t>(nT - ((nO - oHeard) * tView.beatLengthMs()) / oBeat + tQueue));
  t->SetForward(o->forward());
  SetHalfLamp(side, surface::kLampReverse, !t->forward());
  half[side].keyLockLamp.SetState(t->keyLock() ? ui::kLit : ui::kUnlit);
  // The surface's key-lock lamp follows the switch too.
  SetHalfLamp(side, surface::kLampKeyLock, t->keyLock());
  // From here BlinkLamps flashes both sync lamps until EndSyncBlink is called.
  syncBlink = 1;
  ShowPitch(side, d);
  ShowBpm(side);
}
