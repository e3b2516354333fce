// The deck header: the part of the deck screen and the waveform screen that
// both show, one half per deck.
// Thread: UI thread only, like every screen object.
#pragma once

#include "ui/widget.h"

// One deck's header objects; `ScreenHalf` (app/screen_objects.h) holds them.
struct DeckHeaderHalf {
  ui::Widget cover;        // the deck's 60x60 cover picture (its own surface)
  ui::Widget title;        // "Title" until a track is loaded
  ui::Widget artist;       // "Artist"
  ui::Widget pitchLabel;   // pitch in percent, "0.00%"
  ui::Widget bpmLabel;     // "0.0"
  ui::Widget keyLockLamp;  // lit while key lock is on
};
