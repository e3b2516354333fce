/*
 * Keeps 5-6-5 pixels in plain vectors and copies between them on the CPU. Display owns the primary
 * surface and hands out off-screen ones; callers fill them through Blit, through Lock or through a
 * DrawContext, and Present passes the primary's pixels to the window. Every surface carries a lost
 * flag that makes Blit, Lock and OpenContext fail until Restore clears it. Bitmaps hold 32-bit
 * colours, so pixels are converted on the way in by StretchFrom and on the way out by the PNG
 * writers.
 */
#include "platform/display.h"

#include <algorithm>
#include <cstring>

#include "platform/main_loop.h"
#include "platform/picture.h"
#include "platform/text.h"

namespace platform {
namespace {

// Edges are half-open, so right may equal width. Callers index pixels without further checks once
// this has passed.
bool InsideSurface(const Rect& r, int width, int height) {
  return !r.Empty() && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
}

// Nearest-neighbour row copy: destination column i takes source column
// (i * srcW) / dstW, walked in 16.16 fixed point so no table is needed.
inline void StretchRow(uint16_t* dst, const uint16_t* src, int dstW, int srcW, bool keyed, uint16_t key) {
  // Rounding the step down keeps the last read inside the source row. Stretching 2 columns to 3
  // gives a step of 43690 and positions 0, 43690 and 87380, which read columns 0, 0 and 1.
  const uint32_t step = (static_cast<uint32_t>(srcW) << 16) / static_cast<uint32_t>(dstW);
  uint32_t pos = 0;
  if (keyed) {
    for (int i = 0; i < dstW; ++i, pos += step) {
      const uint16_t p = src[pos >> 16];
      if (p != key) dst[i] = p;
    }
  } else {
    for (int i = 0; i < dstW; ++i, pos += step) dst[i] = src[pos >> 16];
  }
}

}  // namespace

// Red sits in the top bits of the native word but in the low byte of the result. Repeating the
// high bits fills the range: a 5-bit 31 becomes 248 | 7 = 255, and 0 stays 0.
uint32_t ColourFrom565(uint16_t p) {
  const uint32_t r5 = p >> 11, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
  const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
  return r | (g << 8) | (b << 16);
}

Surface::Surface(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

int32_t Surface::Blit(const Rect* dest, Surface* from, const Rect* source, uint32_t flags) {
  if (from == nullptr) return kErrInvalidArgument;
  if (lost_ || from->lost_) return kErrSurfaceLost;
  const Rect d = dest ? *dest : Rect{0, 0, width_, height_};
  const Rect s = source ? *source : Rect{0, 0, from->width_, from->height_};
  // Nothing is clipped here: a rectangle that is empty or even partly outside fails the whole blit
  // before a pixel is written. StretchFrom, in contrast, clips its destination.
  if (!InsideSurface(d, width_, height_) || !InsideSurface(s, from->width_, from->height_)) return kErrInvalidArgument;

  // The key belongs to the source surface. Asking for keying when the source has no key gives a
  // plain copy.
  const bool keyed = (flags & kBlitSourceKey) != 0 && from->hasKey_;
  const uint16_t key = from->key_;
  // A copy within one surface could read what it has just written; go through a copy.
  std::vector<uint16_t> scratch;
  const uint16_t* srcBase = from->pixels_.data();
  int srcPitch = from->width_;
  if (from == this) {
    scratch.resize(static_cast<size_t>(s.Width()) * s.Height());
    for (int row = 0; row < s.Height(); ++row)
      std::memcpy(&scratch[static_cast<size_t>(row) * s.Width()],
                  &pixels_[static_cast<size_t>(s.top + row) * width_ + s.left], static_cast<size_t>(s.Width()) * 2);
    srcBase = scratch.data();
    // The scratch rows are packed without gaps, so the pitch, counted in pixels, shrinks from the
    // surface's width to the rectangle's.
    srcPitch = s.Width();
  } else {
    srcBase += static_cast<size_t>(s.top) * srcPitch + s.left;
  }

  const int dw = d.Width(), dh = d.Height(), sw = s.Width(), sh = s.Height();
  for (int row = 0; row < dh; ++row) {
    // Maps each destination row down to a source row: 2 rows stretched to 4 read rows 0, 0, 1 and
    // 1. The product is taken in 64 bits so that it can't overflow.
    const int srcRow = sh == dh ? row : static_cast<int>((static_cast<int64_t>(row) * sh) / dh);
    const uint16_t* srcLine = srcBase + static_cast<size_t>(srcRow) * srcPitch;
    uint16_t* dstLine = &pixels_[static_cast<size_t>(d.top + row) * width_ + d.left];
    if (sw == dw && !keyed) {
      std::memcpy(dstLine, srcLine, static_cast<size_t>(dw) * 2);
    } else if (sw == dw) {
      for (int i = 0; i < dw; ++i)
        if (srcLine[i] != key) dstLine[i] = srcLine[i];
    } else {
      StretchRow(dstLine, srcLine, dw, sw, keyed, key);
    }
  }
  return kOk;
}

int32_t Surface::Lock(uint16_t** pixels, int* pitchBytes) {
  if (lost_) return kErrSurfaceLost;
  *pixels = pixels_.data();
  *pitchBytes = PitchBytes();
  return kOk;
}

int32_t Surface::OpenContext(DrawContext* context) {
  if (lost_) return kErrSurfaceLost;
  // The context holds a bare pointer, so the surface must outlive it or be closed first.
  context->surface_ = this;
  return kOk;
}

// The pixels are blacked out here, so Restore only has to clear the flag. Size and source key
// survive the loss.
void Surface::MarkLost(bool restoreWorks) {
  lost_ = true;
  restoreWorks_ = restoreWorks;
  std::fill(pixels_.begin(), pixels_.end(), uint16_t{0});
}

int32_t Surface::Restore() {
  if (!lost_) return kOk;
  // Only MarkLost changes this flag, so Restore keeps failing until MarkLost is called again with
  // restoreWorks true.
  if (!restoreWorks_) return kErrGeneric;
  lost_ = false;
  return kOk;
}

uint32_t DrawContext::GetPixel(int x, int y) const {
  // Converted pixels have a zero top byte, so even white, 0x00FFFFFF, can't be confused with the
  // outside value.
  if (surface_ == nullptr || x < 0 || y < 0 || x >= surface_->width_ || y >= surface_->height_) return 0xFFFFFFFF;
  return ColourFrom565(surface_->pixels_[static_cast<size_t>(y) * surface_->width_ + x]);
}

void DrawContext::SetPixel(int x, int y, uint32_t colour) {
  if (surface_ == nullptr || x < 0 || y < 0 || x >= surface_->width_ || y >= surface_->height_) return;
  surface_->pixels_[static_cast<size_t>(y) * surface_->width_ + x] = ColourTo565(colour);
}

bool DrawContext::StretchFrom(const Bitmap& bitmap, const Rect& source, const Rect& dest) {
  if (surface_ == nullptr || dest.Empty() || !InsideSurface(source, bitmap.width, bitmap.height)) return false;
  const int dw = dest.Width(), dh = dest.Height(), sw = source.Width(), sh = source.Height();
  // Only the loop bounds are clipped; the source position is still computed from the unclipped
  // dest, so cutting an edge doesn't shift or rescale the picture. With dest from -10 to 10 and a
  // source 10 wide, x = 0 reads source column 10 * 10 / 20 = 5.
  const int x0 = std::max(dest.left, 0), x1 = std::min(dest.right, surface_->width_);
  const int y0 = std::max(dest.top, 0), y1 = std::min(dest.bottom, surface_->height_);
  for (int y = y0; y < y1; ++y) {
    const int sy = source.top + static_cast<int>((static_cast<int64_t>(y - dest.top) * sh) / dh);
    const uint32_t* srcLine = &bitmap.pixels[static_cast<size_t>(sy) * bitmap.width];
    uint16_t* dstLine = &surface_->pixels_[static_cast<size_t>(y) * surface_->width_];
    for (int x = x0; x < x1; ++x) {
      const int sx = source.left + static_cast<int>((static_cast<int64_t>(x - dest.left) * sw) / dw);
      dstLine[x] = ColourTo565(srcLine[sx]);
    }
  }
  return true;
}

void DrawContext::DrawText(std::u16string_view text, const Font& font, const Rect& box, uint32_t format,
                           uint32_t colour) {
  if (surface_ == nullptr) return;
  DrawTextLine(surface_->pixels_.data(), surface_->width_, surface_->height_, surface_->PitchBytes(), text, font, box,
               format, colour);
}

// Later calls return the same surface with its contents and lost state unchanged. Display keeps
// ownership, so callers must not delete it.
Surface* Display::CreatePrimarySurface(int32_t* code) {
  if (!primary_) primary_ = std::make_unique<Surface>(kScreenWidth, kScreenHeight);
  if (code) *code = kOk;
  return primary_.get();
}

std::unique_ptr<Surface> Display::CreateSurface(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
  return std::make_unique<Surface>(width, height);
}

void Display::Present() {
  if (window_ && primary_ && !primary_->IsLost())
    window_->Present(primary_->Pixels(), primary_->Width(), primary_->Height(), primary_->PitchBytes());
}

bool Display::WriteScreenshot(const std::string& path, std::string* error) const {
  if (!primary_) {
    if (error) *error = "no primary surface";
    return false;
  }
  return WriteSurfacePng(*primary_, path, error);
}

bool WriteSurfacePng(const Surface& surface, const std::string& path, std::string* error) {
  return WritePixelsPng(surface.Pixels(), surface.Width(), surface.Height(), path, error);
}

// Takes rows packed at exactly `width` pixels, with no pitch argument; Surface stores its rows
// that way.
bool WritePixelsPng(const uint16_t* pixels, int width, int height, const std::string& path, std::string* error) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < bitmap.pixels.size(); ++i) bitmap.pixels[i] = ColourFrom565(pixels[i]);
  return WritePngFile(path, bitmap, error);
}

}  // namespace platform
