/*
 * Draws a control as one of four state images, with optional text, or as one frame of a sheet.
 * Setters store values, and those that count a change make the next TakeRedraw return true. Draw
 * picks the image from state_ and DrawSprite the cell from frame_; both place it from x_ and y_.
 * Sizes come from the images or from a sheet frame, so set these before a position is clamped or a
 * draw size chosen.
 */
#include "ui/widget.h"

#include <algorithm>

#include "common/code_page.h"

namespace ui {

namespace {
constexpr int kDefaultFontWeight = 400;
// Labels are centred vertically and cut with an ellipsis rather than clipped mid-letter.
constexpr uint32_t kLabelFormat = platform::kTextVCentre | platform::kTextEndEllipsis;
}  // namespace

Widget::~Widget() = default;

bool Widget::TakeSizeFromImages() {
  // The lit image sets the size only when there is no unlit one. The states share one source
  // rectangle, so their images should be equally large.
  Surface* sized = images_[kSlotUnlit] ? images_[kSlotUnlit] : images_[kSlotLit];
  if (sized == nullptr) return false;
  width_ = sized->Width();
  height_ = sized->Height();
  drawWidth_ = width_;
  drawHeight_ = height_;
  sourceRect_ = Rect{0, 0, width_, height_};
  return true;
}

bool Widget::SetImages(Surface* unlit, Surface* lit, Surface* litMarked, Surface* unlitMarked,
                       Surface* textBackground) {
  images_[kSlotUnlit] = unlit;
  images_[kSlotLit] = lit;
  images_[kSlotLitMarked] = litMarked;
  images_[kSlotUnlitMarked] = unlitMarked;
  textBackground_ = textBackground;
  return TakeSizeFromImages();
}

bool Widget::LoadImage(ModuleInstance instance, platform::Display* display, int bitmapId) {
  if (!images_.Load(instance, display, kSlotUnlit, bitmapId)) return false;
  TakeSizeFromImages();
  return true;
}

bool Widget::LoadImages(ModuleInstance instance, platform::Display* display, int unlitId, int litId, int litMarkedId,
                        int unlitMarkedId) {
  // Indexed by slot number, so the order must follow the slot values.
  const int ids[] = {unlitId, litId, litMarkedId, unlitMarkedId};
  for (int slot = kSlotUnlit; slot <= kSlotUnlitMarked; ++slot)
    if (!images_.Load(instance, display, slot, ids[slot])) return false;
  TakeSizeFromImages();
  return true;
}

bool Widget::LoadSheet(ModuleInstance instance, platform::Display* display, int bitmapId, int frameWidth,
                       int frameHeight) {
  // A second call or a zero id counts as success and leaves the frame size as it was.
  if (images_[kSlotSheet] != nullptr || bitmapId == 0) return true;
  if (!images_.Load(instance, display, kSlotSheet, bitmapId)) return false;
  SetSheet(images_[kSlotSheet], frameWidth, frameHeight);
  return true;
}

void Widget::SetSheet(Surface* sheet, int frameWidth, int frameHeight) {
  images_[kSlotSheet] = sheet;
  frameWidth_ = frameWidth;
  frameHeight_ = frameHeight;
  width_ = frameWidth;
  height_ = frameHeight;
  sheetWidth_ = sheet ? sheet->Width() : 0;
  sheetHeight_ = sheet ? sheet->Height() : 0;
}

bool Widget::SetColorKey(uint32_t colour) {
  for (int slot : {kSlotUnlit, kSlotLit, kSlotUnlitMarked, kSlotLitMarked})
    if (images_[slot] && DDSetSourceKey(images_[slot], colour) < 0) return false;
  return true;
}

bool Widget::SetSheetKey(uint32_t colour) {
  return images_[kSlotSheet] == nullptr || DDSetSourceKey(images_[kSlotSheet], colour) >= 0;
}

void Widget::SetPosition(int x, int y) {
  if (x == x_ && y == y_) return;
  ++changeCount_;
  x = std::max(x, 0);
  y = std::max(y, 0);
  const Size size = GetDrawSize();
  // On a screen 800 wide, a widget 100 wide asked for x = 750 lands at 700. The size is the one at
  // this call; a later change of size does not move the widget.
  x = std::min(x, platform::kScreenWidth - size.width);
  y = std::min(y, platform::kScreenHeight - size.height);
  x_ = x;
  y_ = y;
  destRect_ = Rect{x, y, x + width_, y + height_};
}

// Unlike SetPosition, takes the place as given, even off the screen, and counts a change even when
// nothing moved.
void Widget::Move(int x, int y) {
  ++changeCount_;
  x_ = x;
  y_ = y;
  destRect_ = Rect{x, y, x + width_, y + height_};
}

// Takes effect while UseDrawSize is on. Taking sizes from images overwrites it, so call it after
// loading.
void Widget::SetDrawSize(int width, int height) {
  drawWidth_ = width;
  drawHeight_ = height;
}

void Widget::UseDrawSize(bool flag) { useDrawSize_ = flag; }

Size Widget::GetDrawSize() const { return useDrawSize_ ? Size{drawWidth_, drawHeight_} : Size{width_, height_}; }

void Widget::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  ++changeCount_;
}

void Widget::SetFrame(int index) {
  if (index == frame_) return;
  frame_ = index;
  ++changeCount_;
}

void Widget::SetVisible(bool flag) {
  if (flag == visible_) return;
  visible_ = flag;
  ++changeCount_;
}

void Widget::SetText(std::u16string_view text) {
  if (text_.View() == text) return;
  text_ = WideString(text);
  ++changeCount_;
}

void Widget::SetTextAnsi(const char* bytes, size_t count) {
  text_ = bytes ? FromSystemCodePageTerminated(std::string_view(bytes, count)) : WideString();
  ++changeCount_;
}

void Widget::SetTextCount(const char16_t* text, size_t count) {
  // Stops at count or at the first zero character, so the text needs no terminator; null gives an
  // empty text.
  size_t n = 0;
  while (text != nullptr && n < count && text[n] != u'\0') ++n;
  text_ = WideString(std::u16string_view(text ? text : u"", n));
}

void Widget::SetTextColors(uint32_t unlit, uint32_t other) {
  textColorUnlit_ = unlit;
  textColorOther_ = other;
}

bool Widget::TakeRedraw() {
  const bool redraw = changeCount_ >= 1;
  changeCount_ = 0;
  return redraw;
}

Surface* Widget::ImageForState() const {
  switch (state_) {
    case kLitMarked: return images_[kSlotLitMarked];
    case kLit: return images_[kSlotLit];
    case kUnlit: return images_[kSlotUnlit];
    case kUnlitMarked: return images_[kSlotUnlitMarked];
    default: return nullptr;
  }
}

void Widget::DrawText(Surface* surface, bool intoImage, Surface* image) {
  if (text_.Empty()) return;
  if (intoImage) image->Blit(nullptr, textBackground_, nullptr, platform::kBlitWait);  // wipes earlier text
  platform::DrawContext context;
  if (surface->OpenContext(&context) < 0) return;
  // Made at the first draw with text and then kept, so a later change of fontHeight or of the
  // widget's height does not reach it.
  if (!font_) font_.emplace("tahoma", fontHeight ? fontHeight : height_, kDefaultFontWeight);
  const uint32_t colour = state_ == kUnlit ? textColorUnlit_ : textColorOther_;
  // Image coordinates start at 0; on the target the box is destRect_, which Draw has to set first.
  const Rect box = intoImage ? Rect{0, 0, width_, height_} : destRect_;
  context.DrawText(text_.View(), *font_, box, textFormat | kLabelFormat, colour);
  surface->CloseContext(&context);
}

bool Widget::Draw(Surface* target) {
  if (!visible_ || target == nullptr || (images_[kSlotUnlit] == nullptr && images_[kSlotLit] == nullptr)) return false;
  Surface* image = ImageForState();
  if (image == nullptr) return false;
  const Size size = GetDrawSize();
  // With a draw size in use this can differ from sourceRect_, and the blit then scales: a 100 x 40
  // image at 50 x 20 is halved.
  destRect_ = Rect{x_, y_, x_ + size.width, y_ + size.height};
  const uint32_t flags = platform::kBlitSourceKey | platform::kBlitWait;
  if (textBackground_) {
    // Text goes into the image before the copy; in the other branch it goes over the image already
    // on the target.
    DrawText(image, true, image);
    target->Blit(&destRect_, image, &sourceRect_, flags);
  } else {
    target->Blit(&destRect_, image, &sourceRect_, flags);
    DrawText(target, false, image);
  }
  return true;
}

bool Widget::DrawSprite(Surface* target) {
  Surface* sheet = images_[kSlotSheet];
  if (!visible_ || sheet == nullptr || target == nullptr || frameWidth_ <= 0 || frameHeight_ <= 0) return false;
  // Frames run row by row. A sheet 320 wide with frames of 64 has 5 columns, so frame 7 is row 1,
  // column 2, at x = 128. The minimum of one column keeps the next line from dividing by zero.
  const int columns = std::max(sheetWidth_ / frameWidth_, 1);
  const int row = frame_ / columns, column = frame_ % columns;
  const Rect source{column * frameWidth_, row * frameHeight_, (column + 1) * frameWidth_, (row + 1) * frameHeight_};
  const Rect dest{x_, y_, x_ + width_, y_ + height_};
  return BlitWithRecovery(target, &dest, sheet, &source, platform::kBlitSourceKey | platform::kBlitWait,
                          [this] { return RestoreSurfaces(); });
}

bool Widget::RestoreSurfaces() {
  bool ok = images_.Restore();
  // The text background lies outside the slots, so it needs its own restore, which is tried even
  // when theirs failed.
  if (textBackground_ && textBackground_->Restore() < 0) ok = false;
  return ok;
}

}  // namespace ui
