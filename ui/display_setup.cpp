/*
 * Sets up the display and moves skin bitmaps onto surfaces. InitDisplay creates the primary
 * surface and puts the splash on it; the DD functions load a bitmap through LoadResourceBitmap and
 * stretch it onto a surface through a draw context. SurfaceSlots keeps loaded surfaces with their
 * bitmap ids, so that Restore can draw them again through DDReLoadBitmap. Contexts and locks are
 * closed on the same path that opened them, before another one is opened.
 */
#include "ui/display_setup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/host.h"

namespace ui {

const char* PrimarySurfaceFailureMessage(int32_t code) {
  return code == platform::kErrNoFlipHardware ? "******** Display driver doesn't support flipping surfaces. ********"
                                              : "Create primary surface FAILED";
}

// Formats the message, cut to 511 characters, shows and logs it, then posts the destroy message
// when there is a main window. It hands `code` back unchanged so that a caller can report and
// return in one statement.
int32_t ReportInitFailure(platform::MessagePoster* mainWindow, int32_t code, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  platform::ShowMessageBox(message, "Error");
  platform::DebugLine(platform::LogLevel::Error, "Tavrel%s", message);
  if (mainWindow) mainWindow->Post(platform::kMsgDestroy, 0, 0);
  return code;
}

int32_t InitDisplay(DisplayState& state, ModuleInstance instance, platform::Window* window,
                    platform::MessagePoster* mainWindow) {
  state.instance = instance;
  state.display = std::make_unique<platform::Display>(window);
  int32_t code = platform::kOk;
  state.primary = state.display->CreatePrimarySurface(&code);
  if (state.primary == nullptr || code < 0) {
    // Cleared for the case of a surface that came with an error code, so the state does not offer
    // it for drawing.
    state.primary = nullptr;
    return ReportInitFailure(mainWindow, code, "%s", PrimarySurfaceFailureMessage(code));
  }
  // The result is not checked: a splash that cannot be drawn does not stop start-up.
  DDCopyBitmapToSur(instance, state.primary, 0, 0, platform::kScreenWidth, platform::kScreenHeight, kSplashBitmap, 0, 0,
                    platform::kScreenWidth, platform::kScreenHeight);
  // Shown at once: start-up takes a while before the first paint.
  state.display->Present();
  return 0;
}

// The instance's own bitmap wins and the default skin fills in when there is no instance or it
// lacks the id. Null means that neither has it.
BitmapHandle LoadResourceBitmap(ModuleInstance instance, int id) {
  std::optional<platform::Bitmap> bitmap;
  if (instance) bitmap = instance->Load(id);
  if (!bitmap) bitmap = platform::DefaultSkin().Load(id);
  if (!bitmap) return nullptr;
  return std::make_unique<platform::Bitmap>(std::move(*bitmap));
}

std::unique_ptr<Surface> DDLoadBitmap(ModuleInstance instance, platform::Display* display, int id) {
  BitmapHandle bitmap = LoadResourceBitmap(instance, id);
  if (!bitmap) {
    platform::DebugLine(platform::LogLevel::Debug, "DDUTIL:DDLoadBitmap Unable to obtain handle to bitmap (%d).", id);
    return nullptr;
  }
  // A null display takes the same way out as a failed creation.
  std::unique_ptr<Surface> surface = display ? display->CreateSurface(bitmap->width, bitmap->height) : nullptr;
  if (!surface) {
    platform::ShowMessageBox("Fail to create surface", "Error");
    return nullptr;
  }
  // The zeros select the whole bitmap, and the surface was made in its size, so nothing is scaled.
  if (DDBlitBitmap(surface.get(), bitmap.get(), 0, 0, 0, 0) < 0) {
    platform::DebugLine(platform::LogLevel::Debug, "DDUTIL: Unable to copy bitmap bits.");
    return nullptr;
  }
  return surface;
}

// The rectangle picks a part of the bitmap, not of the surface: that part is stretched over the
// entire surface. A width or height of 0 stands for the bitmap's own.
int32_t DDBlitBitmap(Surface* surface, const platform::Bitmap* bitmap, int x, int y, int width, int height) {
  if (surface == nullptr || bitmap == nullptr) return platform::kErrGeneric;
  if (width == 0) width = bitmap->width;
  if (height == 0) height = bitmap->height;
  platform::DrawContext context;
  // Starting from the busy code lets the first attempt run; any other result, good or bad, ends
  // the loop.
  int32_t code = platform::kErrStillDrawing;
  for (int attempt = 0; attempt < kMaxBusyRetries && code == platform::kErrStillDrawing; ++attempt)
    code = surface->OpenContext(&context);
  if (code < 0) return code;
  const bool ok =
      context.StretchFrom(*bitmap, Rect{x, y, x + width, y + height}, Rect{0, 0, surface->Width(), surface->Height()});
  // Closed before the result is looked at, so a failed stretch does not leave the context open.
  surface->CloseContext(&context);
  return ok ? code : platform::kErrGeneric;
}

// Here x, y, width and height are the target on the surface, and sx, sy, sw and sh the source in
// the bitmap, with 0 for sw or sh meaning the bitmap's full size. Unlike DDBlitBitmap it tries to
// open the context once, without retries.
int32_t DDCopyBitmapToSur(ModuleInstance instance, Surface* surface, int x, int y, int width, int height, int id,
                          int sx, int sy, int sw, int sh) {
  BitmapHandle bitmap = LoadResourceBitmap(instance, id);
  if (!bitmap) {
    platform::DebugLine(platform::LogLevel::Debug, "DDUTIL:DDCopyBitmapToSur Unable to obtain handle to bitmap (%d).",
                        id);
    return platform::kErrGeneric;
  }
  if (surface == nullptr) return platform::kErrGeneric;
  platform::DrawContext context;
  const int32_t code = surface->OpenContext(&context);
  if (code < 0) return code;
  if (sw == 0) sw = bitmap->width;
  if (sh == 0) sh = bitmap->height;
  const bool ok = context.StretchFrom(*bitmap, Rect{sx, sy, sx + sw, sy + sh}, Rect{x, y, x + width, y + height});
  surface->CloseContext(&context);
  return ok ? code : platform::kErrGeneric;
}

// Fills an existing surface again from its bitmap. The surface keeps its size, and the bitmap is
// stretched to it if the two differ.
int32_t DDReLoadBitmap(ModuleInstance instance, Surface* surface, int id) {
  BitmapHandle bitmap = LoadResourceBitmap(instance, id);
  if (!bitmap) {
    platform::DebugLine(platform::LogLevel::Debug, "DDUTIL:DDReLoadBitmap Unable to obtain handle to bitmap (%d).", id);
    return platform::kErrGeneric;
  }
  const int32_t code = DDBlitBitmap(surface, bitmap.get(), 0, 0, 0, 0);
  if (code < 0) platform::DebugLine(platform::LogLevel::Debug, "DDUTIL: Unable to copy bitmap bits.");
  return code;
}

bool SurfaceSlots::Load(ModuleInstance instance, platform::Display* display, int slot, int bitmapId) {
  // A filled slot keeps its surface and id 0 means nothing to load; both count as success, so
  // repeating a load does no harm.
  if (surfaces_[slot] != nullptr || bitmapId == 0) return true;
  std::unique_ptr<Surface> surface = DDLoadBitmap(instance, display, bitmapId);
  if (!surface) return false;
  // One instance is kept for all slots, so Restore reloads from the one given to the latest
  // successful load.
  instance_ = instance;
  bitmapIds_[slot] = bitmapId;
  // surfaces_ holds the plain pointer and owned_ the ownership, so the pointer must be taken
  // before the move empties `surface`.
  surfaces_[slot] = surface.get();
  owned_[slot] = std::move(surface);
  return true;
}

bool SurfaceSlots::Restore() {
  bool ok = true;
  for (int slot = 0; slot < kCapacity; ++slot) {
    Surface* s = surfaces_[slot];
    if (s == nullptr) continue;
    if (s->Restore() < 0) {
      ok = false;
      // One failed slot does not keep the others from being restored; the result only tells that
      // some slot failed.
      continue;
    }
    if (bitmapIds_[slot] != 0 && DDReLoadBitmap(instance_, s, bitmapIds_[slot]) < 0) ok = false;
  }
  return ok;
}

std::unique_ptr<Surface> DDCreateBlankSurface(platform::Display* display, int width, int height) {
  return display ? display->CreateSurface(width, height) : nullptr;
}

// Clearing is best effort: a null surface or a failed lock leaves things as they are and still
// returns kOk.
int32_t DDClearSurface(Surface* surface) {
  if (surface == nullptr) return platform::kOk;
  uint16_t* pixels = nullptr;
  int pitch = 0;
  if (surface->Lock(&pixels, &pitch) < 0) return platform::kOk;
  std::memset(pixels, 0, static_cast<size_t>(pitch) * surface->Height());
  surface->Unlock();
  return platform::kOk;
}

// Finds the raw pixel value the surface uses for a colour by drawing it at (0, 0) and reading the
// memory back. The old pixel is saved first and put back at the end.
uint32_t DDMatchColor(Surface* surface, uint32_t colour) {
  if (colour == kInvalidColour || surface == nullptr) return kInvalidColour;
  platform::DrawContext context;
  if (surface->OpenContext(&context) < 0) return kInvalidColour;
  const uint32_t saved = context.GetPixel(0, 0);
  context.SetPixel(0, 0, colour);
  surface->CloseContext(&context);

  uint32_t value = kInvalidColour;
  uint16_t* pixels = nullptr;
  int pitch = 0;
  int32_t code = platform::kErrStillDrawing;
  for (int attempt = 0; attempt < kMaxBusyRetries && code == platform::kErrStillDrawing; ++attempt)
    code = surface->Lock(&pixels, &pitch);
  if (code >= 0) {
    value = pixels[0];  // 16 bits per pixel: only the low bits of the first word belong to the pixel
    surface->Unlock();
  }
  // Runs even when the lock failed, because the test colour is on the surface by then.
  if (surface->OpenContext(&context) >= 0) {
    context.SetPixel(0, 0, saved);
    surface->CloseContext(&context);
  }
  return value;
}

int32_t DDSetSourceKey(Surface* surface, uint32_t colour) {
  if (surface == nullptr) return platform::kErrGeneric;
  const uint32_t value = DDMatchColor(surface, colour);
  // Without a match the surface keeps the key it had.
  if (value == kInvalidColour) return platform::kErrGeneric;
  surface->SetSourceKey(static_cast<uint16_t>(value));
  return platform::kOk;
}

}  // namespace ui
