// Small host services: message boxes and the checks the program entry makes
// about its surroundings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/options.h"

namespace platform {

class Window;

// Shows a message box: in the window when there is one, otherwise one line on
// standard error ("caption: text"). Thread: UI thread.
void ShowMessageBox(const std::string& text, const std::string& caption);
// The window message boxes appear in (null = standard error).
void SetMessageBoxWindow(Window* window);
// Receives every message box instead of the default output (null restores it).
// For tools and tests that collect what the operator would have seen.
using MessageBoxSink = std::function<void(const std::string& text, const std::string& caption)>;
void SetMessageBoxSink(MessageBoxSink sink);

// A desktop session is running (the console refuses to take over the screen then).
bool DesktopSessionDetected(EnvLookup getEnv);
// A screen is named: a display server (DISPLAY or WAYLAND_DISPLAY), or a
// video driver chosen for SDL (SDL_VIDEODRIVER, e.g. kmsdrm on a board; not
// "dummy" or "offscreen").
bool DisplayNamed(EnvLookup getEnv);

// Splits a command into its words at blanks and tabs (no quoting, no shell:
// each word reaches the program as it is).
std::vector<std::string> CommandWords(const std::string& command);
// Runs a program (found on PATH) with `words` as its argument vector and waits
// for it. Returns: its exit status; -1 with *error set when it could not run
// or did not exit normally.
int RunProgram(const std::vector<std::string>& words, std::string* error);

}  // namespace platform
