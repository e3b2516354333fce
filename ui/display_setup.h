// Display set-up and the surface helpers every widget is built on: loading skin
// bitmaps by id into surfaces, copying bitmap regions, blank surfaces, native
// colour values and source colour keys, and the report of a failed set-up.
//
// Conventions of ui/: colours are 0x00BBGGRR values; surfaces are the display's
// 5-6-5 surfaces; result codes are the platform's (negative = failure, see
// platform/display.h). A "module instance" names the skin folder the bitmaps
// come from; null means the default skin.
// Thread: UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"
#include "platform/display_skin.h"
#include "platform/main_loop.h"

namespace ui {

using platform::Rect;
using platform::Surface;
using ModuleInstance = const platform::SkinFolder*;
using BitmapHandle = std::unique_ptr<platform::Bitmap>;

// The skins' colour keys.
constexpr uint32_t kKeyMagenta = 0xFF00FF;
constexpr uint32_t kKeyRed = 0x0000FF;
constexpr uint32_t kKeyBlack = 0x000000;
constexpr uint32_t kInvalidColour = 0xFFFFFFFF;

constexpr int kSplashBitmap = 196;

// Display state the console keeps from InitDisplay until the program ends.
struct DisplayState {
  ModuleInstance instance = nullptr;
  std::unique_ptr<platform::Display> display;
  Surface* primary = nullptr;
};

// Creates the display for `window` (null headless), the primary surface, and
// paints the splash. On failure the operator is told (ReportInitFailure) and
// `mainWindow` receives the destroy message.
// Returns: 0, or the failing call's code.
int32_t InitDisplay(DisplayState& state, ModuleInstance instance, platform::Window* window,
                    platform::MessagePoster* mainWindow);
// Message for a failure to create the primary surface.
const char* PrimarySurfaceFailureMessage(int32_t code);
// Message box "Error", a debug line "Tavrel<message>", destroys the main window.
// Returns: `code`.
int32_t ReportInitFailure(platform::MessagePoster* mainWindow, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Bitmap `id` from `instance`'s folder, else from the default skin; null when neither has it.
BitmapHandle LoadResourceBitmap(ModuleInstance instance, int id);
// A new surface of the bitmap's size holding the bitmap; null on failure.
std::unique_ptr<Surface> DDLoadBitmap(ModuleInstance instance, platform::Display* display, int id);
// Refills `surface` from bitmap `id`, stretched to the surface's size.
int32_t DDReLoadBitmap(ModuleInstance instance, Surface* surface, int id);
// Stretches a bitmap region onto the whole surface; a width or height of 0 means the bitmap's.
int32_t DDBlitBitmap(Surface* surface, const platform::Bitmap* bitmap, int x, int y, int width, int height);
// Stretches region (sx, sy, sw, sh) of bitmap `id` onto (x, y, w, h) of `surface`.
int32_t DDCopyBitmapToSur(ModuleInstance instance, Surface* surface, int x, int y, int width, int height, int id,
                          int sx, int sy, int sw, int sh);
std::unique_ptr<Surface> DDCreateBlankSurface(platform::Display* display, int width, int height);
// Sets every pixel to black. Returns: 0 always (also for a missing surface).
int32_t DDClearSurface(Surface* surface);
// The native pixel value of `colour` on `surface`, found by writing it to
// pixel (0, 0) and reading it back; the pixel is put back afterwards.
// Returns: kInvalidColour on failure.
uint32_t DDMatchColor(Surface* surface, uint32_t colour);
// Installs `colour`'s native value as the surface's source colour key.
int32_t DDSetSourceKey(Surface* surface, uint32_t colour);

// The surfaces of one display object, by slot. A slot holds either a surface
// the object loaded itself by bitmap id (owned, reloaded after a loss) or one
// handed in and shared (never released or reloaded here).
class SurfaceSlots {
 public:
  static constexpr int kCapacity = 6;  // a slider's track, clean track, two fills, two thumbs

  Surface*& operator[](int slot) { return surfaces_[slot]; }
  Surface* operator[](int slot) const { return surfaces_[slot]; }
  // Loads bitmap `bitmapId` into an empty slot and records the id; a filled
  // slot or id 0 is left as it is. Returns: false when the load failed.
  bool Load(ModuleInstance instance, platform::Display* display, int slot, int bitmapId);
  // After a loss: restores every surface and reloads those with a recorded id.
  // Returns: false when any failed (the others are restored all the same).
  bool Restore();

 private:
  Surface* surfaces_[kCapacity] = {};
  std::unique_ptr<Surface> owned_[kCapacity];
  int bitmapIds_[kCapacity] = {};
  ModuleInstance instance_ = nullptr;
};

// Bounded retries: the in-memory blitter never reports "still drawing", and a
// surface that stays lost after its owner restored it is given up on.
constexpr int kMaxBusyRetries = 100;
// Blits; while the blitter is busy tries again; on a loss calls `restore` (which
// restores the owner's surfaces) and tries once more.
// Returns: true when the blit landed.
template <typename RestoreFn>
bool BlitWithRecovery(Surface* target, const Rect* dest, Surface* source, const Rect* sourceRect, uint32_t flags,
                      RestoreFn&& restore) {
  bool restored = false;
  for (int attempt = 0; attempt < kMaxBusyRetries; ++attempt) {
    const int32_t code = target->Blit(dest, source, sourceRect, flags);
    if (code >= 0) return true;
    if (code == platform::kErrStillDrawing) continue;
    if (code != platform::kErrSurfaceLost || restored || !restore()) return false;
    restored = true;
  }
  return false;
}

}  // namespace ui
