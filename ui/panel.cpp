/*
 * Gives a panel two surfaces loaded from the same bitmap: a canvas to compose on and an untouched
 * background to wipe it with. LoadBackground fixes the size, SetPosition places that size on the
 * target, and each draw then runs ClearCanvas, the text helpers and Present. Both blits share
 * RestoreSurfaces as their recovery from a lost surface.
 */
#include "ui/panel.h"

#include <algorithm>
#include <cstring>

namespace ui {

Panel::~Panel() = default;

// Every call makes the panel unready, even with the same flag; StepOpening makes it ready again.
void Panel::Show(bool flag) {
  ready_ = false;
  shown_ = flag;
}

// Uses the size known at this moment, so the background is loaded first: a 400 x 450 panel at
// (120, 62) covers (120, 62, 520, 512).
void Panel::SetPosition(int x, int y) {
  rect_ = Rect{x, y, x + width_, y + height_};
  x_ = x;
  y_ = y;
  visibleRect_ = rect_;
}

bool Panel::StepOpening() {
  ready_ = true;
  return true;
}

bool Panel::LoadBackground(ModuleInstance instance, platform::Display* display, int bitmapId) {
  bitmapId_ = bitmapId;
  instance_ = instance;
  display_ = display;
  // Surfaces already present are kept, so a call after a partial failure loads only what is still
  // absent.
  if (!canvas_) {
    canvas_ = DDLoadBitmap(instance, display, bitmapId);
    if (!canvas_) return false;
  }
  if (!background_) {
    background_ = DDLoadBitmap(instance, display, bitmapId);
    if (!background_) return false;
  }
  if (loaded_) return true;
  loaded_ = true;
  width_ = canvas_->Width();
  height_ = canvas_->Height();
  canvasRect_ = Rect{0, 0, width_, height_};
  return true;
}

bool Panel::SetColorKey(uint32_t colour) {
  return DDSetSourceKey(canvas_.get(), colour) >= 0 && DDSetSourceKey(background_.get(), colour) >= 0;
}

bool Panel::ClearCanvas() {
  if (canvasRect_.Empty() || !canvas_ || !background_) return false;
  // Copies without the source key flag, so key-coloured pixels reach the canvas too and Present
  // can leave them out on the target.
  return BlitWithRecovery(canvas_.get(), &canvasRect_, background_.get(), &canvasRect_, platform::kBlitWait,
                          [this] { return RestoreSurfaces(); });
}

bool Panel::Present(Surface* target) {
  if (canvasRect_.Empty() || !canvas_ || target == nullptr) return false;
  return BlitWithRecovery(target, &visibleRect_, canvas_.get(), &canvasRect_,
                          platform::kBlitSourceKey | platform::kBlitWait, [this] { return RestoreSurfaces(); });
}

// Restored surfaces are refilled from the bitmap, so the canvas holds bare background and its rows
// and text have to be drawn again. Only the canvas decides the result; if the background stays
// lost, the repeated blit in ClearCanvas fails instead.
bool Panel::RestoreSurfaces() {
  if (background_ && background_->Restore() >= 0) DDReLoadBitmap(instance_, background_.get(), bitmapId_);
  if (!canvas_) return false;
  if (canvas_->Restore() < 0) return false;
  DDReLoadBitmap(instance_, canvas_.get(), bitmapId_);
  return true;
}

void Panel::DrawTextOn(Surface* target, std::u16string_view text, const platform::Font& font, int left, int top,
                       int right, int bottom, uint32_t format, uint32_t colour) {
  if (target == nullptr) return;
  platform::DrawContext context;
  if (target->OpenContext(&context) < 0) return;
  context.DrawText(text, font, Rect{left, top, right, bottom}, format, colour);
  target->CloseContext(&context);
}

void Panel::DrawTextOnCanvas(std::u16string_view text, const platform::Font& textFont, int left, int top, int right,
                             int bottom, uint32_t format, uint32_t colour) {
  DrawTextOn(canvas_.get(), text, textFont, left, top, right, bottom, format, colour);
}

void Panel::DrawTextOnCanvas(std::u16string_view text, int left, int top, int right, int bottom, uint32_t format,
                             uint32_t colour) {
  // Without a font set, nothing is drawn.
  if (font) DrawTextOn(canvas_.get(), text, *font, left, top, right, bottom, format, colour);
}

void Panel::ClearRect(Surface* surface, const Rect* rect) {
  if (surface == nullptr) return;
  const Rect wanted = rect ? *rect : Rect{0, 0, platform::kScreenWidth, platform::kScreenHeight};
  // Clipped to the surface: a rectangle reaching past it must not write outside its memory.
  const Rect r{std::max(wanted.left, 0), std::max(wanted.top, 0), std::min(wanted.right, surface->Width()),
               std::min(wanted.bottom, surface->Height())};
  // Tested before Lock, so each successful Lock is followed by its Unlock.
  if (r.Empty()) return;
  uint16_t* pixels = nullptr;
  int pitch = 0;
  if (surface->Lock(&pixels, &pitch) < 0) return;
  // The pitch counts bytes and a pixel takes two: with a pitch of 1600, pixel (10, 3) lies at 3 *
  // 1600 + 20 = 4820. Zero bytes are black.
  for (int y = r.top; y < r.bottom; ++y)
    std::memset(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch + static_cast<size_t>(r.left) * 2,
                0, static_cast<size_t>(r.Width()) * 2);
  surface->Unlock();
}

}  // namespace ui
