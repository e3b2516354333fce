// The display: an 800x480 primary surface and off-screen surfaces, all RGB 5-6-5
// pixels in memory, with rectangle blits (nearest-neighbour stretch, optional
// source colour key), lock/unlock, a drawing context per surface, and surface
// loss with Restore. The primary surface is shown in the window, when there is
// one, by Present; headless it can be written as a PNG screenshot.
//
// Units: pixels; rectangles are half-open (right and bottom excluded); colours
// handed in by callers are 0x00BBGGRR values, native pixels are 5-6-5 words.
// Results are 32-bit codes, negative on failure (the constants below).
// Thread: UI thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Window;
class Font;
struct Bitmap;

constexpr int32_t kOk = 0;
constexpr int32_t kErrGeneric = static_cast<int32_t>(0x80004005);
constexpr int32_t kErrInvalidArgument = static_cast<int32_t>(0x80070057);
constexpr int32_t kErrNoFlipHardware = static_cast<int32_t>(0x887600E6);
constexpr int32_t kErrSurfaceLost = static_cast<int32_t>(0x887601C2);
constexpr int32_t kErrStillDrawing = static_cast<int32_t>(0x8876021C);

// Blit flags. The in-memory blitter finishes every blit before returning, so
// kBlitWait is accepted and has nothing to wait for.
constexpr uint32_t kBlitSourceKey = 0x00008000;
constexpr uint32_t kBlitWait = 0x01000000;

// The console's screen in pixels: the primary surface, and the window showing it.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 480;
// Largest surface side we create; refuses sizes that would only come from damage.
constexpr int kMaxSurfaceSide = 8192;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// 0x00BBGGRR -> 5-6-5 (truncating each channel) and back (bit replication).
constexpr uint16_t ColourTo565(uint32_t c) {
  return static_cast<uint16_t>(((c & 0xF8) << 8) | ((c >> 5) & 0x7E0) | ((c >> 19) & 0x1F));
}
uint32_t ColourFrom565(uint16_t p);

class Surface;

// What the drawing context of a surface can do: single pixels, stretch copies
// from a bitmap, and one line of text. Valid until the surface's CloseContext.
class DrawContext {
 public:
  uint32_t GetPixel(int x, int y) const;  // 0x00BBGGRR; 0xFFFFFFFF outside
  void SetPixel(int x, int y, uint32_t colour);
  // Nearest-neighbour copy of a bitmap region onto a surface region (clipped).
  // Returns: false for an empty or out-of-bitmap source.
  bool StretchFrom(const Bitmap& bitmap, const Rect& source, const Rect& dest);
  // One line of text; see platform/text.h for the format flags.
  void DrawText(std::u16string_view text, const Font& font, const Rect& box, uint32_t format, uint32_t colour);

 private:
  friend class Surface;
  Surface* surface_ = nullptr;
};

class Surface {
 public:
  Surface(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  static constexpr int BitsPerPixel() { return 16; }

  // Copies `source` (whole surface when null) from `from` into `dest` (whole
  // surface when null), stretching when the sizes differ. With kBlitSourceKey
  // source pixels equal to the source's key are skipped.
  // Returns: kOk; kErrSurfaceLost when either surface is lost; kErrInvalidArgument
  // for a missing source or a rectangle outside its surface.
  int32_t Blit(const Rect* dest, Surface* from, const Rect* source, uint32_t flags);

  // Direct pixel access. Returns: kErrSurfaceLost while lost.
  int32_t Lock(uint16_t** pixels, int* pitchBytes);
  void Unlock() {}

  int32_t OpenContext(DrawContext* context);
  void CloseContext(DrawContext* context) { context->surface_ = nullptr; }

  void SetSourceKey(uint16_t native) {
    key_ = native;
    hasKey_ = true;
  }
  bool HasSourceKey() const { return hasKey_; }
  uint16_t SourceKey() const { return key_; }

  // Loss: the host may drop the memory of surfaces (a mode switch or a renderer
  // reset). A lost surface refuses every operation until Restore gives it
  // memory back (with undefined content: here black). Tests use MarkLost to
  // exercise the owners' restore paths; restoreWorks false makes the next
  // Restore fail as a host whose display is gone would.
  void MarkLost(bool restoreWorks = true);
  bool IsLost() const { return lost_; }
  int32_t Restore();

  // Read-only view for presentation and screenshots.
  const uint16_t* Pixels() const { return pixels_.data(); }
  int PitchBytes() const { return width_ * 2; }

 private:
  friend class DrawContext;
  int width_;
  int height_;
  std::vector<uint16_t> pixels_;
  uint16_t key_ = 0;
  bool hasKey_ = false;
  bool lost_ = false;
  bool restoreWorks_ = true;
};

// The display object: makes surfaces and owns the primary one.
class Display {
 public:
  // `window` may be null (headless); it is not owned.
  explicit Display(Window* window) : window_(window) {}

  // Returns: the primary surface (800x480), creating it once; null with *code set on failure.
  Surface* CreatePrimarySurface(int32_t* code);
  Surface* Primary() const { return primary_.get(); }
  // Returns: null for a size outside 1..kMaxSurfaceSide.
  std::unique_ptr<Surface> CreateSurface(int width, int height);

  // Shows the primary surface in the window (nothing when headless).
  void Present();
  // Writes the primary surface as a PNG file. Returns: false with *error set.
  bool WriteScreenshot(const std::string& path, std::string* error) const;

 private:
  Window* window_;
  std::unique_ptr<Surface> primary_;
};

// Writes any surface as a PNG file (also used by the skin generator and tests).
bool WriteSurfacePng(const Surface& surface, const std::string& path, std::string* error);
// The same for `width` x `height` RGB 5-6-5 pixels, row after row.
bool WritePixelsPng(const uint16_t* pixels, int width, int height, const std::string& path, std::string* error);

}  // namespace platform
