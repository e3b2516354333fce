/*
 * Keeps a scrolling picture of peaks and marks on one of two canvases and copies it to the screen.
 * The DeckView setters store atomics and count a change; TakeRedraw tells the UI thread whether to
 * draw; Draw then takes over the numbers, moves the glide, and either redraws the band or shifts
 * it and repairs the columns that changed. Fresh columns and cue numbers are drawn only through
 * RedrawColumns. SetSurfaces must come first, because a null canvas_ makes Draw and Present return
 * at once.
 */
#include "ui/waveform_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {
constexpr int kCueLabelLeft = 10;  // a cue's number stands in columns x - 10 ... x
constexpr int kFontHeight = 14;
constexpr int kFontWeight = 700;
constexpr uint32_t kLabelColour = 0xFFFFFF;
constexpr uint32_t kLabelFormat = platform::kTextCentre | platform::kTextBottom;
constexpr int kPeakScale = 32768;
constexpr char16_t kCueNumbers[DeckView::kCueMarks][2] = {u"1", u"2", u"3"};
}  // namespace

WaveformView::WaveformView() {
  font.emplace("Arial", kFontHeight, kFontWeight);
  for (std::atomic<int32_t>& cue : cueMs_) cue.store(kNone, std::memory_order_relaxed);
}

WaveformView::~WaveformView() = default;

void WaveformView::SetSurfaces(Surface* canvasA, Surface* canvasB, Surface* background, Surface* waveColor,
                               Surface* cue1Color, Surface* loopColor, Surface* cue2Color, Surface* cue3Color) {
  canvasA_ = canvasA;
  canvasB_ = canvasB;
  canvas_ = canvasA;
  background_ = background;
  waveColor_ = waveColor;
  loopColor_ = loopColor;
  cueColor_[0] = cue1Color;
  cueColor_[1] = cue2Color;
  cueColor_[2] = cue3Color;
  width_ = canvasA ? canvasA->Width() : 0;
  height_ = canvasA ? canvasA->Height() - kLabelStrip : 0;
  // Both canvases and the background must hold the whole band, or nothing is drawn.
  for (Surface* s : {canvasB, background})
    if (s == nullptr || s->Width() < width_ || s->Height() < height_ + kLabelStrip) canvas_ = nullptr;
  // Also catches a missing canvas A, whose height was taken as 0.
  if (height_ <= 0) canvas_ = nullptr;
  wipe_.store(true, std::memory_order_relaxed);
  Invalidate();
}

void WaveformView::SetPosition(int x, int y) {
  Panel::SetPosition(x, y);
  screenX_ = x;
  screenY_ = y;
}

int WaveformView::ScreenColumnOfCanvas(int canvasColumn) const {
  // Puts the canvas's middle at the screen's middle: on a screen 800 wide, a canvas 600 wide at
  // screenX_ 0 starts at 400 - 300 = 100.
  return screenX_ + platform::kScreenWidth / 2 - width_ / 2 + canvasColumn;
}

// DeckView: numbers only, from any thread.

void WaveformView::Reset() {
  for (std::atomic<int32_t>& cue : cueMs_) cue.store(kNone, std::memory_order_relaxed);
  loopInMs_.store(kNone, std::memory_order_relaxed);
  loopOutMs_.store(kNone, std::memory_order_relaxed);
  positionMs_.store(0, std::memory_order_relaxed);
  previousPositionMs_.store(0, std::memory_order_relaxed);
  targetColumn_.store(0, std::memory_order_relaxed);
  jump_.store(true, std::memory_order_relaxed);
  // Must come last: the release store of wipe_ publishes the relaxed stores above, so a Draw that
  // takes this wipe with its acquire exchange also sees the cleared marks and the zero position.
  Clear();
}

void WaveformView::Clear() {
  wipe_.store(true, std::memory_order_release);
  Invalidate();
}

void WaveformView::SetPlayPosition(int32_t ms, bool glide) {
  int32_t m = std::max(ms, 0);
  if (peaks_ != nullptr && peaks_->durationMs() > 0) m = std::min(m, static_cast<int32_t>(peaks_->durationMs()));
  const float msPerBlock = peaks_ ? peaks_->msPerBlock() : PeakStore::kDefaultMsPerBlock;
  const float stored = peaks_ ? static_cast<float>(peaks_->peakCount()) : 0.0f;
  // Limited to the peaks stored so far, so the view is not sent past what is decoded. At 40 ms per
  // block, 1000 ms is column 50; with 30 peaks stored it stops at 30.
  const float target = std::clamp(static_cast<float>(m) * 2 / msPerBlock, 0.0f, stored);
  targetColumn_.store(target, std::memory_order_relaxed);
  if (!glide) jump_.store(true, std::memory_order_relaxed);
  const int32_t old = positionMs_.exchange(m, std::memory_order_relaxed);
  previousPositionMs_.store(old, std::memory_order_relaxed);
  if (m != old || !glide) Invalidate();
}

void WaveformView::SetCueMark(int index, int32_t ms) {
  if (index < 0 || index >= kCueMarks) return;
  cueMs_[index].store(ms < 0 ? kNone : ms, std::memory_order_relaxed);
  Invalidate();
}

void WaveformView::ClearCueMark(int index) {
  if (index < 0 || index >= kCueMarks) return;
  cueMs_[index].store(kNone, std::memory_order_relaxed);
  Invalidate();
}

void WaveformView::SetLoopInMark(int32_t ms) {
  loopInMs_.store(ms < 0 ? kNone : ms, std::memory_order_relaxed);
  Invalidate();
}

void WaveformView::SetLoopOutMark(int32_t ms) {
  loopOutMs_.store(ms < 0 ? kNone : ms, std::memory_order_relaxed);
  Invalidate();
}

void WaveformView::ClearLoopMarks() {
  loopInMs_.store(kNone, std::memory_order_relaxed);
  loopOutMs_.store(kNone, std::memory_order_relaxed);
  Invalidate();
}

// Drawing: UI thread.

int WaveformView::ColumnOfMs(int32_t ms) const {
  if (ms < 0) return kNone;
  const float msPerBlock = peaks_ ? peaks_->msPerBlock() : PeakStore::kDefaultMsPerBlock;
  // The same scale as in SetPlayPosition, so a mark reaches the middle as playback reaches its
  // time. The cast drops the fraction: 1010 ms at 40 ms per block is 50.5, so column 50.
  return static_cast<int>(static_cast<float>(ms) * 2 / msPerBlock);
}

WaveformView::Marks WaveformView::MarksFromStore() const {
  Marks m;
  for (int i = 0; i < kCueMarks; ++i) m.cue[i] = ColumnOfMs(cueMs_[i].load(std::memory_order_relaxed));
  m.loopIn = ColumnOfMs(loopInMs_.load(std::memory_order_relaxed));
  m.loopOut = ColumnOfMs(loopOutMs_.load(std::memory_order_relaxed));
  return m;
}

int WaveformView::PeakAt(int p) const {
  if (peaks_ == nullptr || p < 0 || static_cast<uint32_t>(p) >= peaks_->peakCount()) return 0;
  return std::abs(static_cast<int>(peaks_->values()[p]));
}

// Asks for a draw while changes are counted, the glide is under way, or the opening peaks are
// still arriving. The exchange consumes the count, so a change made after it is kept for the next
// call.
bool WaveformView::TakeRedraw() {
  const bool changed = changes_.exchange(0, std::memory_order_relaxed) > 0;
  // The start of a track fills in while it decodes.
  const bool filling = scrollColumn_ == 0 && peaks_ != nullptr &&
                       drawnStartPeaks_ < static_cast<uint32_t>(width_ / 2) && peaks_->peakCount() != drawnStartPeaks_;
  return changed || !settled_ || filling;
}

void WaveformView::Strip(Surface* strip, int x, int top, int bottom) {
  if (strip == nullptr || bottom <= top) return;
  const Rect dest{x, top, x + 1, bottom};
  // The source is never taller than the strip; a longer column stretches it, as with 120 rows from
  // a strip of 100.
  const Rect source{0, 0, 1, std::min(bottom - top, strip->Height())};
  canvas_->Blit(&dest, strip, &source, platform::kBlitWait);
}

void WaveformView::DrawColumn(int x, int p) {
  // Must precede the mark tests: unset marks hold -1 and would match column -1, just left of the
  // track's start.
  if (p < 0) return;
  for (int i = 0; i < kCueMarks; ++i) {
    if (p == marks_.cue[i]) {
      Strip(cueColor_[i], x, 0, height_);
      return;
    }
  }
  if (p == marks_.loopIn || p == marks_.loopOut) {
    Strip(loopColor_, x, 0, height_);
    return;
  }
  // Half the bar's height: a peak of 16384 in a band of 100 gives 100 * 16384 / 2 / 32768 = 25, so
  // rows 25 to 74 are coloured. A silent or undecoded peak gives 0, which Strip skips.
  const int h = height_ * PeakAt(p) / 2 / kPeakScale;
  // A loop without an out mark colours nothing between marks, since loopOut is then -1.
  const bool inLoop = marks_.loopIn != kNone && marks_.loopIn <= p && p <= marks_.loopOut;
  Strip(inLoop ? loopColor_ : waveColor_, x, height_ / 2 - h, height_ / 2 + h);
}

void WaveformView::DrawCueLabel(int x, int cue) {
  DrawTextOn(canvas_, kCueNumbers[cue], *font, x - kCueLabelLeft, 0, x + 1, height_ + kLabelStrip, kLabelFormat,
             kLabelColour);
}

void WaveformView::Wipe(int first, int last) {
  const Rect r{first, 0, last + 1, height_ + kLabelStrip};
  canvas_->Blit(&r, background_, &r, platform::kBlitWait);
}

void WaveformView::RedrawColumns(int first, int last) {
  // Widen the range to every cue number reaching into it, so that a number is
  // always written once over clean columns (twice would thicken its edges).
  for (int pass = 0; pass < kCueMarks; ++pass) {
    // Several passes, because widening for one number can bring in the next. Take cues at canvas
    // columns 100, 108 and 116 and a range of 116 to 120: the first pass lowers the start to 106,
    // the second to 98, the third to 90.
    for (int c : marks_.cue) {
      if (c == kNone) continue;
      const int x = CanvasColumnOf(c);
      if (x - kCueLabelLeft <= last && x >= first) first = std::min(first, x - kCueLabelLeft), last = std::max(last, x);
    }
  }
  first = std::max(first, 0);
  last = std::min(last, width_ - 1);
  if (first > last) return;
  Wipe(first, last);
  for (int x = first; x <= last; ++x) DrawColumn(x, scrollColumn_ - width_ / 2 + x);
  // Numbers follow all the columns, since each one also covers the ten columns left of its mark.
  for (int i = 0; i < kCueMarks; ++i) {
    if (marks_.cue[i] == kNone) continue;
    const int x = CanvasColumnOf(marks_.cue[i]);
    if (x - kCueLabelLeft <= last && x >= first) DrawCueLabel(x, i);
  }
}

// Needs scrollColumn_ already moved and a shift smaller than the width. At width 800, k = 3 copies
// columns 3 to 799 onto 0 to 796 and draws 797 to 799; k = -3 shifts the other way and draws 0 to
// 2. The second canvas avoids a copy that overlaps itself, and canvas_ is switched before the
// redraw because the helpers paint on it.
void WaveformView::Scroll(int k) {
  Surface* other = canvas_ == canvasA_ ? canvasB_ : canvasA_;
  const int rows = height_ + kLabelStrip;
  const int shift = std::abs(k);
  const Rect kept = k > 0 ? Rect{k, 0, width_, rows} : Rect{0, 0, width_ - shift, rows};
  const Rect dest = k > 0 ? Rect{0, 0, width_ - k, rows} : Rect{shift, 0, width_, rows};
  other->Blit(&dest, canvas_, &kept, platform::kBlitWait);
  canvas_ = other;
  if (k > 0) RedrawColumns(width_ - k, width_ - 1);
  else RedrawColumns(0, shift - 1);
}

void WaveformView::ApplyMarks(const Marks& old) {
  auto redrawAround = [this](int column, int left, int right) {
    if (column == kNone) return;
    const int x = CanvasColumnOf(column);
    RedrawColumns(x - left, x + right);
  };
  for (int i = 0; i < kCueMarks; ++i) {
    if (old.cue[i] == marks_.cue[i]) continue;
    // The old mark is gone from marks_, so RedrawColumns will not widen for its number; the range
    // has to cover the label columns itself.
    redrawAround(old.cue[i], kCueLabelLeft, kCueLabelLeft);
    redrawAround(marks_.cue[i], kCueLabelLeft, 0);
  }
  if (old.loopIn == marks_.loopIn && old.loopOut == marks_.loopOut) return;
  // Every column whose colour may have changed: the old loop and the new one.
  int first = width_ + scrollColumn_, last = kNone;
  for (int c : {old.loopIn, old.loopOut, marks_.loopIn, marks_.loopOut}) {
    if (c == kNone) continue;
    first = std::min(first, c);
    last = std::max(last, c);
  }
  if (last != kNone) RedrawColumns(CanvasColumnOf(first), CanvasColumnOf(last));
}

void WaveformView::Draw(Surface* target) {
  if (canvas_ == nullptr) return;
  StepOpening();
  const bool wipe = wipe_.exchange(false, std::memory_order_acquire);
  const float goal = targetColumn_.load(std::memory_order_relaxed);
  if (jump_.exchange(false, std::memory_order_relaxed)) currentColumn_ = goal;
  if (wipe) settled_ = false;

  // Glide: close 30 % of the distance at each draw, snap when close.
  const float d = goal - currentColumn_;
  if (std::fabs(d) > kSnapColumns) {
    // From 0 towards 100 the draws show 30, 51 and 65.7; after 20 draws about 0.08 is left and the
    // next one snaps.
    currentColumn_ += kGlideShare * d;
    settled_ = false;
  } else {
    currentColumn_ = goal;
    settled_ = true;
  }
  scrollColumn_ = static_cast<int>(currentColumn_);
  const int k = scrollColumn_ - drawnColumn_;
  // Saved before the overwrite: ApplyMarks compares it with the new marks to find the columns to
  // repair.
  const Marks old = marks_;
  marks_ = MarksFromStore();
  // Read before drawing, so opening peaks that arrive meanwhile differ from drawnStartPeaks_ and
  // make TakeRedraw ask again.
  const uint32_t stored = peaks_ ? peaks_->peakCount() : 0;

  bool marksDrawn = false;
  // At width 800, going back from column 500 to 400 redraws everything, as 400 - 400 is 0; going
  // from 900 to 897 only scrolls.
  if (wipe || k >= width_ || -k >= width_ || (k < 0 && scrollColumn_ - width_ / 2 <= 0)) {
    // Everything: a new track, a jump of a whole band, or back towards the start.
    RedrawColumns(0, width_ - 1);
    marksDrawn = true;
    drawnStartPeaks_ = std::min(stored, static_cast<uint32_t>(width_ / 2));
  } else if (k == 0) {
    if (scrollColumn_ == 0) {
      // The start of the track, right of the middle, filling in while it decodes.
      RedrawColumns(width_ / 2, width_ - 1);
      drawnStartPeaks_ = std::min(stored, static_cast<uint32_t>(width_ / 2));
    }
  } else {
    Scroll(k);
  }
  drawnColumn_ = scrollColumn_;
  // Follows the scroll, because marks are placed by the new scrollColumn_. A full redraw has
  // already used the new marks.
  if (!marksDrawn) ApplyMarks(old);
  Present(target);
}

bool WaveformView::Present(Surface* target) {
  if (target == nullptr || canvas_ == nullptr) return false;
  const int rows = height_ + kLabelStrip;
  const int half = width_ / 2;
  // Canvas columns half - 1 and half stay off the screen: the line of the background.
  const Rect leftPart{0, 0, half - 1, rows};
  const Rect rightPart{half + 1, 0, width_, rows};
  bool ok = true;
  for (const Rect& part : {leftPart, rightPart}) {
    const int x = ScreenColumnOfCanvas(part.left);
    const Rect dest{x, screenY_, x + part.Width(), screenY_ + rows};
    if (dest.left < 0 || dest.right > target->Width() || dest.bottom > target->Height() || dest.top < 0) return false;
    if (target->Blit(&dest, canvas_, &part, platform::kBlitWait) < 0) ok = false;
  }
  if (!ok) {
    // A lost canvas comes back black: draw the whole band again next time.
    for (Surface* s : {canvasA_, canvasB_, background_})
      if (s->IsLost()) s->Restore();
    // Also counts a change, so TakeRedraw asks for that draw.
    Clear();
  }
  return ok;
}

}  // namespace ui
