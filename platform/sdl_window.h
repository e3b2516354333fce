// The real window: SDL2, 800x480, full screen on the device or a normal window
// on a desktop (--windowed).
#pragma once

#include <memory>
#include <string>

#include "platform/main_loop.h"

namespace platform {

// Returns: null with *error set when no window can be opened.
std::unique_ptr<Window> OpenSdlWindow(const char* title, int width, int height, bool fullScreen, std::string* error);

}  // namespace platform
