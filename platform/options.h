// Host settings of the platform layer. The console has no settings file; every
// host choice comes from a command-line option or the environment variable of
// the same meaning (the option wins). Every setting has a working default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// clang-format off
struct HostOptions {
  std::string root;                 // device root folder; empty = the default root
  bool windowed = false;            // a normal window on a desktop
  bool headless = false;            // never open a window
  std::vector<std::pair<int, std::string>> ports;  // COMn -> host device path
  std::string audioMain;            // "sdl[:NAME]", "null", "file:PATH"; empty = default
  std::string audioMonitor;
  int deviceRate = 44100;           // rate of the null and file sinks
  int outputBlocks = 1;             // blocks each deck output queues ahead of the mixer
  bool realtime = true;             // real-time scheduling of the audio threads, where allowed
  std::string skinDir;              // empty = the built-in default skin
  std::string screenshotPath;       // PNG of the screen written on exit
  int screenshotEveryMs = 0;        // also every N ms of console time (0 = never)
  double timeScale = 1.0;           // console time runs this many times faster
  int verbosity = 1;                // 0 errors, 1 notices, 2 debug, 3 trace
  int64_t runForMs = -1;            // stop after this much console time (-1 = run on)
  std::string suspendCommand;       // run to suspend the device; empty = log only
  std::string backlightPath;        // host path standing in for "BAK1:"
  bool help = false;
};
// clang-format on

constexpr int kMinOutputBlocks = 1, kMaxOutputBlocks = 32;

struct ParseResult {
  HostOptions options;
  std::string error;  // one line naming the problem; empty on success
};

// `getEnv` looks up an environment variable (nullptr when unset); tests pass
// their own. Arguments are argv[1..].
using EnvLookup = const char* (*)(const char* name);
ParseResult ParseHostOptions(const std::vector<std::string>& args, EnvLookup getEnv);

// The --help text: every option with its environment variable.
std::string HostOptionsHelp(const char* program);

// The options of this process, set once at start-up by the program entry.
const HostOptions& CurrentOptions();
void SetCurrentOptions(const HostOptions& options);

// The file a screenshot is written to: `path` with each "{ms}" replaced by
// `consoleMs` in eight digits, so that --screenshot-every can keep every
// picture, in order, instead of rewriting one file.
std::string ScreenshotFile(const std::string& path, uint32_t consoleMs);

// Host path a serial port name ("COM2:") maps to.
std::string PortPath(const std::string& portName);

}  // namespace platform
