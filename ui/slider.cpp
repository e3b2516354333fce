/*
 * Shows one or two numbers as a bar, with or without a thumb, composed off screen. Load or Attach
 * fills the surface slots and measures them; the setters store numbers and raise a change counter
 * that TakeRedraw reads and clears. DrawFader and DrawProgress turn the values into pixel edges,
 * compose on the working track and copy it to the target at destRect_. Surfaces must be in place
 * before drawing, because the edges are computed from the measured sizes.
 */
#include "ui/slider.h"

#include <algorithm>

namespace ui {

namespace {
constexpr uint32_t kKeyedBlit = platform::kBlitSourceKey | platform::kBlitWait;

bool Inside(const Rect& part, const Rect& image) {
  return part.left >= image.left && part.top >= image.top && part.right <= image.right && part.bottom <= image.bottom;
}
}  // namespace

Slider::~Slider() = default;

// An empty slot measures 0 x 0, so the drawing code needs no null check for its size.
void Slider::TakeSizes() {
  auto rectOf = [](Surface* s) { return s ? Rect{0, 0, s->Width(), s->Height()} : Rect{}; };
  trackRect_ = rectOf(surfaces_[kTrack]);
  fillRect_ = rectOf(surfaces_[kFill]);
  thumbRect_ = rectOf(surfaces_[kThumb]);
  trackWidth_ = trackRect_.Width();
  trackHeight_ = trackRect_.Height();
  destRect_ = Rect{x_, y_, x_ + trackWidth_, y_ + trackHeight_};
}

bool Slider::Load(ModuleInstance instance, platform::Display* display, int trackId, int fillId, int thumbId,
                  int altThumbId, int secondFillId) {
  auto load = [&](Slot slot, int id) { return surfaces_.Load(instance, display, slot, id); };
  bool ok = load(kTrack, trackId) && load(kCleanTrack, trackId) && load(kFill, fillId) &&
            load(kSecondFill, secondFillId) && load(kThumb, thumbId) && load(kAltThumb, altThumbId);
  if (thumbId == 0 || altThumbId == 0) hasThumb_ = false;
  if (fillId == 0) hasFill_ = false;
  TakeSizes();
  return ok;
}

void Slider::Attach(Surface* cleanTrack, Surface* track, Surface* fill, Surface* thumb, Surface* altThumb,
                    Surface* secondFill) {
  surfaces_[kCleanTrack] = cleanTrack;
  surfaces_[kTrack] = track;
  surfaces_[kFill] = fill;
  surfaces_[kThumb] = thumb;
  surfaces_[kAltThumb] = altThumb;
  surfaces_[kSecondFill] = secondFill;
  hasThumb_ = thumb != nullptr;
  hasFill_ = fill != nullptr;
  TakeSizes();
}

bool Slider::SetColorKey(uint32_t colour) {
  for (Slot slot : {kTrack, kCleanTrack, kFill, kSecondFill, kThumb, kAltThumb})
    if (surfaces_[slot] && DDSetSourceKey(surfaces_[slot], colour) < 0) return false;
  return true;
}

void Slider::SetPosition(int x, int y) {
  if (x < 0) x = x_;
  if (y < 0) y = y_;
  if (x == x_ && y == y_) return;
  x_ = x;
  y_ = y;
  destRect_ = Rect{x, y, x + trackWidth_, y + trackHeight_};
  ++changeCount_;
}

void Slider::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  value_ = 0;
  ++changeCount_;
}

void Slider::SetValue(int v) {
  if (v == value_) return;
  // The compare above uses the raw request, so 150 on a range of 0 to 100 stores 100 and counts a
  // change at each call. The inner max keeps the bounds ordered, which std::clamp requires: a
  // range of 10 to 5 gives 10.
  value_ = std::clamp(v, min_, std::max(min_, max_));
  ++changeCount_;
}

void Slider::SetSecondValue(int v) {
  if (v == secondValue_) return;
  secondValue_ = std::clamp(v, min_, std::max(min_, max_));
  ++changeCount_;
}

bool Slider::TakeRedraw() {
  const bool redraw = changeCount_ > 0;
  changeCount_ = 0;
  return redraw;
}

// Source and destination share one rectangle, so the images must line up with the track's top-left
// corner. An empty part is refused, which is how DrawProgress skips the first fill at value 0.
bool Slider::ComposePart(Surface* from, const Rect& part, uint32_t flags) {
  if (from == nullptr || part.Empty()) return false;
  return BlitWithRecovery(surfaces_[kTrack], &part, from, &part, flags, [this] { return RestoreSurfaces(); });
}

bool Slider::ToTarget(Surface* target) {
  return BlitWithRecovery(target, &destRect_, surfaces_[kTrack], &trackRect_, kKeyedBlit,
                          [this] { return RestoreSurfaces(); });
}

// A range whose maximum is 0 or less would divide by zero; it shows as empty.
static int Scale(int value, int span, int max) { return max > 0 ? static_cast<int>(int64_t{span} * value / max) : 0; }

bool Slider::DrawFader(Surface* target) {
  Surface* track = surfaces_[kTrack];
  Surface* clean = surfaces_[kCleanTrack];
  if (track == nullptr || clean == nullptr || target == nullptr) return false;
  // A plain copy: a keyed one would leave the old thumb wherever the clean
  // track is transparent, and the fader would smear as it moves.
  if (!BlitWithRecovery(track, nullptr, clean, nullptr, platform::kBlitWait, [this] { return RestoreSurfaces(); }))
    return false;

  const bool thumbs = hasThumb_ && surfaces_[kThumb] && surfaces_[kAltThumb];
  const int thumbW = thumbs ? thumbRect_.Width() : 0, thumbH = thumbs ? thumbRect_.Height() : 0;
  const int fillW = fillRect_.Width(), fillH = fillRect_.Height();
  int edge = 0;  // right edge (horizontal) or top edge (vertical) of the fill
  if (hasFill_) {
    if (mode_ == kHorizontal) {
      // The fill ends under the middle of the thumb, whose travel is the fill's width less its
      // own. With a fill 200 wide, a thumb 20 wide and 50 of 100, this is 180 * 50 / 100 + 10 =
      // 100.
      edge = Scale(value_, fillW - thumbW, max_) + thumbW / 2;
      const Rect part{0, 0, edge, fillH};
      if (!part.Empty() && Inside(part, fillRect_)) ComposePart(surfaces_[kFill], part);
      if (surfaces_[kSecondFill]) {
        const Rect second{0, 0, Scale(secondValue_, fillW - thumbW, max_) + thumbW / 2, fillH};
        if (!second.Empty() && Inside(second, fillRect_)) ComposePart(surfaces_[kSecondFill], second);
      }
    } else {
      // Vertical bars grow upwards, so the edge is counted from the bottom: with track and fill
      // 200 high, 25 of 100 gives 200 - 50 = 150, and rows 150 to 199 are filled.
      edge = trackHeight_ - Scale(value_, fillH, max_);
      const Rect part{0, edge, fillW, fillH};
      if (!part.Empty() && Inside(part, fillRect_)) ComposePart(surfaces_[kFill], part);
    }
  }
  if (thumbs) {
    Rect dest;
    if (mode_ == kHorizontal) {
      int centre = edge;
      // Keeps the thumb on the track: at 200 wide with a thumb of 20, the centre stops at 190. The
      // lower limit is applied last, so on a track narrower than the thumb the left edge wins.
      if (centre + (thumbW - thumbW / 2) >= trackWidth_) centre = trackWidth_ - thumbW + thumbW / 2;
      centre = std::max(centre, thumbW / 2);
      dest = Rect{centre - thumbW / 2, 0, centre + thumbW / 2, fillH};
    } else {
      int centre = edge;
      if (centre + (thumbH - thumbH / 2) >= trackHeight_) centre = trackHeight_ - (thumbH - thumbH / 2);
      centre = std::max(centre, thumbH / 2);
      dest = Rect{0, centre - thumbH / 2, fillW, centre + thumbH / 2};
    }
    BlitWithRecovery(track, &dest, surfaces_[kThumb], &thumbRect_, kKeyedBlit, [this] { return RestoreSurfaces(); });
  }
  ToTarget(target);
  return true;
}

bool Slider::DrawProgress(Surface* target) {
  Surface* track = surfaces_[kTrack];
  Surface* clean = surfaces_[kCleanTrack];
  if (track == nullptr || clean == nullptr || target == nullptr) return false;
  const int fillW = fillRect_.Width(), fillH = fillRect_.Height();
  const int span = fillW - (hasThumb_ ? thumbRect_.Width() : 0);
  // With a span of 300, values of 30 and 60 out of 100 give x1 = 90 and x2 = 180. The clean copy
  // runs last, so a second value below the first cuts the first fill short at x2.
  const int x1 = Scale(value_, span, max_), x2 = Scale(secondValue_, span, max_);
  if (surfaces_[kSecondFill]) {
    ComposePart(surfaces_[kFill], Rect{0, 0, x1, fillH});
    ComposePart(surfaces_[kSecondFill], Rect{x1, 0, x2, fillH});
  }
  // Plain, like the fader's restore: the played part must not survive a step back.
  ComposePart(clean, Rect{x2, 0, fillW, fillH}, platform::kBlitWait);
  return ToTarget(target);
}

bool Slider::RestoreSurfaces() { return surfaces_.Restore(); }

}  // namespace ui
