// The waveform screen (screen 2): one half per deck besides the header. The
// two waveform views themselves are console members (Console::waveform).
// Thread: UI thread only.
#pragma once

#include "ui/slider.h"
#include "ui/widget.h"

// Extent of a play-position bar: a track spans 0 ... 600.
constexpr int kPositionBarRange = 600;

// One deck's objects of the waveform screen.
struct WaveformScreenHalf {
  // Effect buttons: 1 selected and on, 4 selected and off, 2 on, 3 off.
  ui::Widget echoButton, flangeButton, filterButton;
  ui::Slider positionBar;  // value = played part, second value = decoded part
  ui::Widget deckLetter;
  ui::Widget elapsed, remaining;                  // "mm:ss"
  ui::Widget elapsedFraction, remainingFraction;  // tenths as "00" ... "90"
};
