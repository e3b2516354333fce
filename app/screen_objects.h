// Every object the console's four screens draw, as the console holds them.
//
// Per deck the objects live in `half[0]` (deck A, the surface's left half) and
// `half[1]` (deck B), so that a control of either half reaches its own twin by
// index: the layout's `titleA` is `half[0].title`, `hotCueB3` is
// `half[1].hotCue[2]`, `loopLengthA[i]` is `half[0].loopLength[i]`,
// `effectKnobB1` is `half[1].effectKnob1`, `waveformA` is `waveform[0]` of the
// console. The objects of no deck keep their own names (`crossfader`,
// `fileList`, `playlistList`, `explorerButton`, `playlistButton`, `pathLabel`,
// `statusLine`).
//
// The console places everything once at start-up (app/screen_setup.cpp) and
// draws it in the screens' fixed orders (app/screens.cpp).
// Thread: UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/browser_screen.h"
#include "app/deck_header.h"
#include "app/deck_screen.h"
#include "app/waveform_screen.h"
#include "ui/display_setup.h"

constexpr int kHalves = 2;  // deck A (left), deck B (right)

struct ScreenHalf : DeckHeaderHalf, DeckScreenHalf, WaveformScreenHalf {};

// The skin surfaces the console loads once and lends to its objects; an id
// asked for with another copy number is a separate surface (an object that
// writes into its image needs its own).
class SkinSurfaces {
 public:
  // Returns: the surface, loading it on first use; null when the bitmap is missing.
  ui::Surface* Get(ui::ModuleInstance instance, platform::Display* display, int bitmapId, int copy = 0);
  // A blank (black) surface of its own.
  ui::Surface* Blank(platform::Display* display, int width, int height);

 private:
  struct Entry {
    int bitmapId;
    int copy;
    std::unique_ptr<ui::Surface> surface;
  };
  std::vector<Entry> entries_;
};

struct ScreenObjects : BrowserScreen {
  ScreenHalf half[kHalves];
  ui::Slider crossfader;
  SkinSurfaces skin;
};
