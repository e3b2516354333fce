/*
 * Routes message boxes to a sink, a window or standard error, looks for signs of a desktop or a
 * screen in the environment, and splits and runs external commands. The sink and the window are
 * process-wide and share one mutex, which is released before either is called. The environment
 * checks keep no state and see only what the lookup they are given returns. CommandWords yields
 * the kind of word list RunProgram takes.
 */
#include "platform/host.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/main_loop.h"

extern "C" char** environ;  // the process environment, handed to the programs run

namespace platform {
namespace {

std::mutex g_boxMutex;
Window* g_boxWindow = nullptr;
MessageBoxSink g_boxSink;

// An empty value counts as unset, and with a null lookup every name is unset.
bool IsSet(EnvLookup getEnv, const char* name) {
  const char* value = getEnv ? getEnv(name) : nullptr;
  return value != nullptr && value[0] != 0;
}

}  // namespace

void ShowMessageBox(const std::string& text, const std::string& caption) {
  MessageBoxSink sink;
  Window* window = nullptr;
  {
    // Copying lets the lock go before the call: a modal box would otherwise hold it while open,
    // and a sink that calls SetMessageBoxSink would lock the same mutex twice.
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

std::vector<std::string> CommandWords(const std::string& command) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < command.size()) {
    const size_t start = command.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    // The last word has no blank after it, so npos is cut to the length: in "systemctl suspend"
    // the second word starts at 10 and ends at 17.
    const size_t end = std::min(command.find_first_of(" \t", start), command.size());
    words.push_back(command.substr(start, end - start));
    at = end;
  }
  return words;
}

int RunProgram(const std::vector<std::string>& words, std::string* error) {
  if (words.empty()) {
    if (error) *error = "no program";
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    if (error) *error = words[0] + ": " + std::strerror(spawned);
    return -1;
  }
  int status = 0;
  // A caught signal, such as SIGINT after InstallInterruptHandlers, can end the wait with EINTR
  // before the child has ended, so it is started again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      if (error) *error = words[0] + ": " + std::strerror(errno);
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    if (error) *error = words[0] + " did not exit normally";
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace platform
