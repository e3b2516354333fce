// The deck screen (screen 1): one half per deck, plus the crossfader that the
// console holds on its own. The rows are indexed like the surface's controls:
// loop lengths 1/32 ... 32 beats as 0 ... 10, sample slots 0 ... 11, hot cues
// 1 ... 3 as 0 ... 2.
// Thread: UI thread only.
#pragma once

#include "audio/sampler.h"
#include "ui/slider.h"
#include "ui/widget.h"

constexpr int kLoopLengthCount = 11;  // 1/32, 1/16, 1/8, 1/4, 1/2, 1, 2, 4, 8, 16, 32 beats
constexpr int kHotCueCount = 3;

// Frames of the sample-slot lamp strip; the framed (odd) one marks the slot
// under the half's cursor.
enum SamplePadFrame {
  kPadPlaying = 0,
  kPadPlayingSelected = 1,
  kPadRecorded = 2,
  kPadRecordedSelected = 3,
  kPadEmpty = 4,
  kPadEmptySelected = 5,
};

// One deck's objects of the deck screen.
struct DeckScreenHalf {
  ui::Widget loopLength[kLoopLengthCount];
  ui::Widget sampleLamp[Sampler::kSlotCount];  // pads: a frame of SamplePadFrame
  ui::Widget sampleName;                       // "SAMPLE0" ... of the slot under the cursor
  ui::Widget effectName;                       // "ECHO", "FLANGE" or "FILTER"
  ui::Widget effectSwitch;                     // lit (ON) while the selected effect is on
  ui::Widget recordLamp;                       // lit while the slot under the cursor records
  ui::Slider sampleProgress;                   // play progress of that slot, 0 ... 100
  ui::Widget pitchRange;                       // "6%", "12%", "25%", "50%"
  ui::Slider pitchFader;                       // 0 ... 63, 32 = centre
  ui::Slider volumeFader;                      // channel fader 0 ... 63
  ui::Widget effectKnob1, effectKnob2;         // knobs show one of 32 frames
  ui::Widget gainKnob, highKnob, midKnob, lowKnob;
  ui::Widget sampleVolumeKnob;
  ui::Widget cuePlay, cue, play;  // transport buttons
  ui::Widget loopIn, loopOut;
  ui::Widget hotCue[kHotCueCount];
};
