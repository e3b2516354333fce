// DeckView: what a deck and its track tell the deck's waveform view — where the
// track plays, where its three cue marks and its loop marks stand — so that the
// audio engine never needs to know how (or whether) anything is drawn. The
// console owns the views and hands them to the engine; a missing view (null)
// simply hears nothing.
//
// Thread: SetPlayPosition comes from whichever thread seeks: the UI thread
// (cues, search) or the deck's playback thread (end of track, loops). An
// implementation only stores numbers there: no drawing, and no lock that the
// UI thread holds while it draws. Reset and the marks come from the UI thread.
// Units: times in milliseconds from the track's start; cue index 0 ... 2.
#pragma once

#include <cstdint>

class DeckView {
 public:
  static constexpr int kCueMarks = 3;

  virtual ~DeckView() = default;

  // A new track: every mark cleared, the position at 0.
  virtual void Reset() = 0;
  // With `glide` the view moves there smoothly (periodic updates); without it
  // (seeks) it jumps.
  virtual void SetPlayPosition(int32_t ms, bool glide) = 0;
  // index outside 0 ... kCueMarks - 1 does nothing.
  virtual void SetCueMark(int index, int32_t ms) = 0;
  virtual void ClearCueMark(int index) = 0;
  virtual void SetLoopInMark(int32_t ms) = 0;
  virtual void SetLoopOutMark(int32_t ms) = 0;
  virtual void ClearLoopMarks() = 0;
};
