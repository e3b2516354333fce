// WaveformView: one deck's track as a scrolling band of one-pixel columns, one
// column per stored peak value (two per 2048-byte block), with the play
// position fixed at the screen's middle: the track moves right to left while it
// plays. Cue marks are full-height lines in their colour with their number in a
// label strip under the band; the loop is marked green and coloured green
// between its marks; everything else is red.
//
// Drawing is incremental: when the position moves by k columns the picture is
// shifted by k pixels onto the other canvas and only the k new columns are
// drawn. The shown position glides: every draw closes 30 % of the distance to
// the target, and snaps once it is within 0.1 column.
//
// Thread: the DeckView calls (position, marks, Reset) may come from any thread
// (the UI thread seeks and sets cues; a deck's playback thread jumps in a loop
// and ends the track); they only store numbers. All drawing, TakeRedraw and
// set-up run on the UI thread, which applies the stored numbers at the next
// Draw. The peak store is read only; values below its peakCount never change.
// Units: times in milliseconds; columns are peak indices; pixels.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/deck_view.h"
#include "audio/peak_store.h"
#include "ui/panel.h"

namespace ui {

class WaveformView : public Panel, public DeckView {
 public:
  static constexpr int kLabelStrip = 10;  // rows under the band holding the cue numbers
  static constexpr float kGlideShare = 0.3f;
  static constexpr float kSnapColumns = 0.1f;

  WaveformView();
  ~WaveformView() override;

  // Set-up (UI thread, once). Two canvases of the same size (W x H + kLabelStrip)
  // used alternately; `background` is a blank surface of at least that size; the
  // strips are 1 x 100 colour strips. None is owned.
  void SetSurfaces(Surface* canvasA, Surface* canvasB, Surface* background, Surface* waveColor, Surface* cue1Color,
                   Surface* loopColor, Surface* cue2Color, Surface* cue3Color);
  // The deck's peak store (the engine's); null draws an empty band.
  void SetPeakStore(const PeakStore* peaks) { peaks_ = peaks; }
  // The band's top-left corner on the screen; it spans the screen's width.
  void SetPosition(int x, int y) override;

  // DeckView
  void Reset() override;
  void SetPlayPosition(int32_t ms, bool glide) override;
  void SetCueMark(int index, int32_t ms) override;
  void ClearCueMark(int index) override;
  void SetLoopInMark(int32_t ms) override;
  void SetLoopOutMark(int32_t ms) override;
  void ClearLoopMarks() override;

  // Copies the background over the whole canvas on the next draw; counts a change.
  void Clear();
  // Returns: false when nothing changed since the last call and the glide has
  // settled; clears the change count either way.
  bool TakeRedraw();
  void Invalidate() { changes_.fetch_add(1, std::memory_order_relaxed); }
  // Brings the canvas up to date and presents it on `target`.
  void Draw(Surface* target);
  // Copies the canvas to the screen, leaving the two middle screen columns
  // (the play-position line of the background picture) untouched.
  bool Present(Surface* target) override;

  // What is shown (UI thread; for the console's displays and tests).
  int32_t positionMs() const { return positionMs_.load(std::memory_order_relaxed); }
  int scrollColumn() const { return scrollColumn_; }
  float currentColumn() const { return currentColumn_; }
  bool settled() const { return settled_; }
  int bandWidth() const { return width_; }
  int bandHeight() const { return height_; }
  // The screen column where canvas column `canvasColumn` is shown.
  int ScreenColumnOfCanvas(int canvasColumn) const;

 private:
  static constexpr int kNone = -1;
  struct Marks {
    int cue[kCueMarks] = {kNone, kNone, kNone};
    int loopIn = kNone, loopOut = kNone;
  };

  int ColumnOfMs(int32_t ms) const;
  Marks MarksFromStore() const;
  int PeakAt(int p) const;
  int CanvasColumnOf(int p) const { return p - scrollColumn_ + width_ / 2; }
  bool Visible(int p, int margin) const;
  // Draws canvas columns [first, last] from the current marks and peaks, after
  // wiping them, and writes the cue numbers whose labels reach into them.
  void RedrawColumns(int first, int last);
  void DrawColumn(int x, int p);
  void DrawCueLabel(int x, int cue);
  void Strip(Surface* strip, int x, int top, int bottom);
  void Wipe(int first, int last);
  void Scroll(int k);
  void ApplyMarks(const Marks& next);

  // Set by the DeckView calls (any thread), applied by Draw (UI thread).
  std::atomic<int32_t> cueMs_[kCueMarks];
  std::atomic<int32_t> loopInMs_{kNone}, loopOutMs_{kNone};
  std::atomic<int32_t> positionMs_{0};
  std::atomic<int32_t> previousPositionMs_{0};
  std::atomic<float> targetColumn_{0};
  std::atomic<bool> jump_{false};
  std::atomic<bool> wipe_{true};
  std::atomic<int> changes_{1};

  // UI thread only.
  const PeakStore* peaks_ = nullptr;
  Surface* canvas_ = nullptr;
  Surface* canvasA_ = nullptr;
  Surface* canvasB_ = nullptr;
  Surface* background_ = nullptr;
  Surface* waveColor_ = nullptr;
  Surface* loopColor_ = nullptr;
  Surface* cueColor_[kCueMarks] = {};
  int width_ = 0, height_ = 0;
  int screenX_ = 0, screenY_ = 0;
  float currentColumn_ = 0;
  int scrollColumn_ = 0;
  int drawnColumn_ = 0;
  uint32_t drawnStartPeaks_ = 0;  // peaks drawn at the start while the track decodes
  bool settled_ = false;
  Marks marks_;
};

}  // namespace ui
