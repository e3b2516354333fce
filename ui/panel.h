// Panel: a view that composes its content on a canvas of its own and shows it
// in one keyed blit, so the screen never shows a half-built view. Base of the
// list views and the waveform views.
//
// The canvas starts as a copy of the background bitmap; ClearCanvas wipes it
// from a clean second copy with one blit. Canvas pixels equal to the colour key
// let the screen's background show through when presented.
// Thread: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/text.h"
#include "ui/display_setup.h"

namespace ui {

class Panel {
 public:
  Panel() = default;
  virtual ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Not ready until the next draw.
  virtual void Show(bool flag);
  virtual void SetPosition(int x, int y);
  // Called by a derived view at the start of each draw. Returns: true.
  virtual bool StepOpening();
  virtual bool IsReady() const { return ready_; }
  // The canvas onto `target` at the panel's place (keyed).
  virtual bool Present(Surface* target);
  virtual void DrawRow(Surface* target, int index) {
    (void)target;
    (void)index;
  }

  // Loads canvas and background from `bitmapId` once; a second call loads nothing.
  bool LoadBackground(ModuleInstance instance, platform::Display* display, int bitmapId);
  bool SetColorKey(uint32_t colour);
  bool ClearCanvas();
  // Restores both surfaces after a loss, reloading them from the bitmap id.
  // Returns: whether the canvas could be restored.
  bool RestoreSurfaces();

  void DrawTextOnCanvas(std::u16string_view text, const platform::Font& font, int left, int top, int right, int bottom,
                        uint32_t format, uint32_t colour);
  // With the panel's main font (nothing without one).
  void DrawTextOnCanvas(std::u16string_view text, int left, int top, int right, int bottom, uint32_t format,
                        uint32_t colour);
  static void DrawTextOn(Surface* target, std::u16string_view text, const platform::Font& font, int left, int top,
                         int right, int bottom, uint32_t format, uint32_t colour);
  // Sets a rectangle (the whole 800x480 screen when null) of a 16-bit surface to
  // black, clipped to the surface.
  static void ClearRect(Surface* surface, const Rect* rect);

  Surface* canvas() const { return canvas_.get(); }
  bool shown() const { return shown_; }
  Rect rect() const { return rect_; }
  int width() const { return width_; }
  int height() const { return height_; }

 protected:
  std::optional<platform::Font> font;  // the main font, chosen by the derived view

 private:
  std::unique_ptr<Surface> background_;
  platform::Display* display_ = nullptr;
  std::unique_ptr<Surface> canvas_;
  bool ready_ = false;
  Rect rect_;
  int x_ = 0, y_ = 0;
  Rect canvasRect_;
  Rect visibleRect_{0, 0, platform::kScreenWidth, platform::kScreenHeight};
  int bitmapId_ = 0;
  bool shown_ = true;
  ModuleInstance instance_ = nullptr;
  int width_ = 0, height_ = 0;
  bool loaded_ = false;
};

}  // namespace ui
