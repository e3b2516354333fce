/*
 * Shows 16-bit pictures in an SDL window and turns SDL events into messages for the main loop.
 * OpenSdlWindow builds the window, renderer and texture and hands them to SdlWindow, which owns
 * them from then on. Present compares each picture with shown_, a copy of the last one, and
 * uploads only what changed. An expose event seen by PumpEvents sets presentAll_, which makes the
 * next Present skip that comparison.
 */
#include "platform/sdl_window.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "platform/debug_log.h"

namespace platform {
namespace {

class SdlWindow : public Window {
 public:
  SdlWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, int width, int height)
      : window_(window), renderer_(renderer), texture_(texture), width_(width), height_(height) {}

  // Releases in reverse order of creation: destroying the renderer also frees its textures, so the
  // texture has to go first. The last call balances the SDL_InitSubSystem in OpenSdlWindow.
  ~SdlWindow() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Empties the SDL queue without waiting. Mouse positions arrive in picture coordinates, because
  // SDL converts them for a renderer with a logical size; touch messages carry no position.
  void PumpEvents(MainLoop& loop) override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT: loop.Post(kMsgDestroy, 0, 0); break;
        case SDL_MOUSEMOTION: loop.Post(kMsgPointerMove, event.motion.x, event.motion.y); break;
        case SDL_MOUSEBUTTONDOWN: loop.Post(kMsgPointerDown, event.button.x, event.button.y); break;
        case SDL_MOUSEBUTTONUP: loop.Post(kMsgPointerUp, event.button.x, event.button.y); break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: loop.Post(kMsgTouch, 0, 0); break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            presentAll_ = true;  // the window's content is gone: the next picture goes whole
            loop.Invalidate();
          }
          break;
        default: break;
      }
    }
  }

  // Most paints change a few objects or nothing: only the band of rows that
  // differs from the last picture is uploaded, and an unchanged picture is not
  // presented again at all (a present costs milliseconds of the UI thread).
  void Present(const uint16_t* pixels, int width, int height, int pitchBytes) override {
    // The texture and shown_ have a fixed size, so a picture of another size is ignored.
    if (width != width_ || height != height_) return;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint16_t);
    // Source rows may be padded to pitchBytes while shown_ is packed; comparing rowBytes alone
    // keeps the padding out.
    auto row = [&](int y) { return reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * pitchBytes; };
    auto shown = [&](int y) { return reinterpret_cast<uint8_t*>(shown_.data()) + static_cast<size_t>(y) * rowBytes; };
    int first = 0, last = height - 1;
    // If only rows 100 and 300 differ, first becomes 100 and last 300, and all 201 rows between
    // them are uploaded. The second scan needs no compare at first, which is already known to
    // differ.
    if (!presentAll_) {
      while (first < height && std::memcmp(row(first), shown(first), rowBytes) == 0) ++first;
      if (first == height) return;  // the same picture
      while (last > first && std::memcmp(row(last), shown(last), rowBytes) == 0) --last;
    }
    presentAll_ = false;
    for (int y = first; y <= last; ++y) std::memcpy(shown(y), row(y), rowBytes);
    const SDL_Rect band{0, first, width, last - first + 1};
    // The texture keeps the rows outside the band from earlier uploads, so copying it whole still
    // gives the full picture. The clear is needed because the back buffer's content is undefined
    // after a present.
    SDL_UpdateTexture(texture_, &band, row(first), pitchBytes);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  void ShowMessageBox(const std::string& text, const std::string& caption) override {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), window_);
  }

 private:
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  int width_;
  int height_;
  // The initializer reads width_ and height_, so it must stay declared after them.
  std::vector<uint16_t> shown_ = std::vector<uint16_t>(static_cast<size_t>(width_) * height_);
  bool presentAll_ = true;  // nothing shown yet, or the window was exposed
};

}  // namespace

std::unique_ptr<Window> OpenSdlWindow(const char* title, int width, int height, bool fullScreen, std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  const Uint32 flags = fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS : 0;
  SDL_Window* window =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    if (error) *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  // The format matches the 5-6-5 words given to Present, so rows are uploaded without conversion
  // here.
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height)
               : nullptr;
  // A null texture stands for a failed renderer as well. The error text is copied before the
  // cleanup, whose SDL calls could replace it.
  if (texture == nullptr) {
    if (error) *error = SDL_GetError();
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Scales the picture to whatever size the window really has, keeping its proportions, with bars
  // where they differ.
  SDL_RenderSetLogicalSize(renderer, width, height);
  // The screen is a display only: the pointer is parked and hidden.
  SDL_ShowCursor(SDL_DISABLE);
  SDL_WarpMouseInWindow(window, width, height);
  // Black until the console's first paint.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  int shownWidth = 0, shownHeight = 0;
  SDL_GetWindowSize(window, &shownWidth, &shownHeight);
  DebugLine(LogLevel::Debug, "window %dx%d open (%s)", shownWidth, shownHeight,
            fullScreen ? "full screen" : "windowed");
  return std::make_unique<SdlWindow>(window, renderer, texture, width, height);
}

}  // namespace platform
