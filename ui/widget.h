// Widget: one rectangle on the screen showing one of four state images (1 lit
// and marked, 2 lit, 3 unlit, 4 unlit and marked) or one frame of a sprite
// sheet, optionally with a line of text. Buttons, lamps, labels, knobs, covers.
//
// Display-only and damage-driven: every setter that changes the look counts a
// change; the paint asks TakeRedraw and draws only what changed, straight onto
// the screen. A widget owns the surfaces it loaded by id (and can reload them
// after a loss); surfaces handed in by SetImages/SetSheet are shared and never
// released here.
// Thread: UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "common/wide_string.h"
#include "platform/text.h"
#include "ui/display_setup.h"

namespace ui {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum WidgetState { kLitMarked = 1, kLit = 2, kUnlit = 3, kUnlitMarked = 4 };

class Widget {
 public:
  Widget() = default;
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // Shared images; size from the unlit image, else the lit one.
  // Returns: false when neither exists.
  bool SetImages(Surface* unlit, Surface* lit, Surface* litMarked, Surface* unlitMarked, Surface* textBackground);
  // Own images loaded by bitmap id (0 = none); slots already filled are kept.
  // Returns: false at the first failed load.
  bool LoadImage(ModuleInstance instance, platform::Display* display, int bitmapId);
  bool LoadImages(ModuleInstance instance, platform::Display* display, int unlitId, int litId, int litMarkedId,
                  int unlitMarkedId);
  // A sprite sheet of frameWidth x frameHeight frames, left to right, then down.
  bool LoadSheet(ModuleInstance instance, platform::Display* display, int bitmapId, int frameWidth, int frameHeight);
  void SetSheet(Surface* sheet, int frameWidth, int frameHeight);
  bool SetColorKey(uint32_t colour);
  bool SetSheetKey(uint32_t colour);

  // Clamped so that the widget stays on the 800x480 screen.
  void SetPosition(int x, int y);
  // Unclamped placement (rows of a list).
  void Move(int x, int y);
  void SetDrawSize(int width, int height);
  void UseDrawSize(bool flag);
  Size GetDrawSize() const;
  Point GetPosition() const { return {x_, y_}; }
  void SetState(int state);
  int GetState() const { return state_; }
  void SetFrame(int index);
  int frame() const { return frame_; }
  void SetVisible(bool flag);
  bool IsVisible() const { return visible_; }
  // Same text (or both empty) changes nothing.
  void SetText(std::u16string_view text);
  // Up to `count` bytes of 8-bit text in the system code page (common/code_page.h),
  // stopping at a zero byte. Counts a change.
  void SetTextAnsi(const char* bytes, size_t count);
  // The first `count` UTF-16 code units of `text`, stopping at a zero unit.
  // Counts no change: the label shows the text at its next redraw.
  void SetTextCount(const char16_t* text, size_t count);
  const WideString& text() const { return text_; }
  void SetTextColors(uint32_t unlit, uint32_t other);

  // Returns: whether the widget must be drawn; resets the change count either way.
  bool TakeRedraw();
  void Invalidate() { ++changeCount_; }

  // Draws the state image (and text). Returns: true when something was drawn.
  bool Draw(Surface* target);
  // Draws the current sprite frame. Returns: true when it was drawn.
  bool DrawSprite(Surface* target);
  // After a loss: restores every image and the sheet, reloading the owned ones.
  bool RestoreSurfaces();

  // Written directly by the console when it sets up a label.
  int fontHeight = 0;       // pixels; 0 = the image height
  uint32_t textFormat = 1;  // platform text flags: 1 centred, 0 left

 private:
  enum Slot { kSlotUnlit, kSlotLit, kSlotLitMarked, kSlotUnlitMarked, kSlotSheet, kSlots };
  static_assert(kSlots <= SurfaceSlots::kCapacity);
  bool TakeSizeFromImages();
  void DrawText(Surface* surface, bool intoImage, Surface* image);
  Surface* ImageForState() const;

  Rect destRect_;
  Rect sourceRect_;
  int state_ = kUnlit;
  int width_ = 0, height_ = 0;
  int sheetWidth_ = 0, sheetHeight_ = 0;
  int x_ = 0, y_ = 0;
  int frameWidth_ = 0, frameHeight_ = 0;
  int frame_ = 0;
  bool visible_ = true;
  bool useDrawSize_ = false;
  int drawWidth_ = 0, drawHeight_ = 0;
  WideString text_;
  std::optional<platform::Font> font_;
  uint32_t textColorUnlit_ = 0xFFFFFF;
  uint32_t textColorOther_ = 0xFFFFFF;
  Surface* textBackground_ = nullptr;
  SurfaceSlots images_;  // unlit, lit, lit-marked, unlit-marked, sheet
  int changeCount_ = 1;
};

}  // namespace ui
