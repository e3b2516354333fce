// Slider: a track image with a fill and an optional thumb placed by a value —
// faders, level bars and the play-position bars (three-part progress).
//
// The fill and thumb are composed on a working copy of the track, which is
// first restored from a clean copy, then blitted to the screen in one piece.
// Values are clamped to [min, max]; a change counter drives the paint.
// Thread: UI thread only.
#pragma once

#include <cstdint>

#include "ui/display_setup.h"

namespace ui {

enum SliderMode { kVertical = 1, kHorizontal = 2 };

class Slider {
 public:
  Slider() = default;
  virtual ~Slider();
  Slider(const Slider&) = delete;
  Slider& operator=(const Slider&) = delete;

  // Loads the track twice (working and clean copy), then each non-zero id.
  // A zero thumb id means no thumb, a zero fill id no fill.
  // Returns: false at the first failed load.
  bool Load(ModuleInstance instance, platform::Display* display, int trackId, int fillId, int thumbId, int altThumbId,
            int secondFillId);
  // The same with shared surfaces (never released here).
  void Attach(Surface* cleanTrack, Surface* track, Surface* fill, Surface* thumb, Surface* altThumb,
              Surface* secondFill);
  bool SetColorKey(uint32_t colour);

  // A negative coordinate keeps the old one.
  void SetPosition(int x, int y);
  void SetMode(int mode) { mode_ = mode; }
  // Stores the range and sets the value to 0.
  void SetRange(int min, int max);
  void SetValue(int v);
  void SetSecondValue(int v);
  int GetValue() const { return value_; }
  // Where it is drawn on the target.
  const Rect& rect() const { return destRect_; }
  int secondValue() const { return secondValue_; }

  bool TakeRedraw();
  void Invalidate() { ++changeCount_; }

  // Track, fill and thumb (faders, level bars). Returns: true when drawn.
  bool DrawFader(Surface* target);
  // Fill up to the value, second fill up to the second value, clean track beyond.
  bool DrawProgress(Surface* target);
  bool RestoreSurfaces();

 private:
  enum Slot { kTrack, kFill, kSecondFill, kThumb, kAltThumb, kCleanTrack, kSlots };
  static_assert(kSlots <= SurfaceSlots::kCapacity);
  void TakeSizes();
  // Copies `part` of `from` onto the same place of the working track (colour key).
  bool ComposePart(Surface* from, const Rect& part, uint32_t flags = platform::kBlitSourceKey | platform::kBlitWait);
  bool ToTarget(Surface* target);

  SurfaceSlots surfaces_;  // the clean track reloads from the track's id
  int value_ = 50, secondValue_ = 50;
  int mode_ = kHorizontal;
  Rect destRect_, trackRect_, fillRect_, thumbRect_;
  int trackWidth_ = 0, trackHeight_ = 0;
  int x_ = 0, y_ = 0;
  bool hasThumb_ = true, hasFill_ = true;
  int min_ = 0, max_ = 100;
  int changeCount_ = 1;
};

}  // namespace ui
