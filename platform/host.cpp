#include "platform/host.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/main_loop.h"

namespace platform {
namespace {

std::mutex g_boxMutex;
Window* g_boxWindow = nullptr;
MessageBoxSink g_boxSink;

bool IsSet(EnvLookup getEnv, const char* name) {
  const char* value = getEnv ? getEnv(name) : nullptr;
  return value != nullptr && value[0] != 0;
}

}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  MessageBoxSink sink;
  Window* window = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    sink = g_boxSink;
    window = g_boxWindow;
  }
  if (sink) {
    sink(text, caption);
  } else if (window != nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    window->ShowMessageBox(text, caption);
  } else {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
}

void SetMessageBoxWindow(Window* window) {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  g_boxWindow = window;
}

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  g_boxSink = std::move(sink);
}

bool DesktopSessionDetected(EnvLookup getEnv) {
  return IsSet(getEnv, "XDG_CURRENT_DESKTOP") || IsSet(getEnv, "DESKTOP_SESSION") ||
         IsSet(getEnv, "GNOME_DESKTOP_SESSION_ID") || IsSet(getEnv, "KDE_FULL_SESSION");
}

bool DisplayNamed(EnvLookup getEnv) {
  if (IsSet(getEnv, "DISPLAY") || IsSet(getEnv, "WAYLAND_DISPLAY")) return true;
  // On a board without a display server, SDL_VIDEODRIVER (kmsdrm) names the
  // screen; SDL's drivers that draw nowhere name none.
  if (!IsSet(getEnv, "SDL_VIDEODRIVER")) return false;
  const std::string driver = getEnv("SDL_VIDEODRIVER");
  return driver != "dummy" && driver != "offscreen";
}

}  // namespace platform
