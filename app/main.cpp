// tavrel: the console's program entry. It refuses to take over the screen of a
// desktop, opens the window (or none, headless), builds the one Console, runs
// the UI loop with the 30 ms repaint timer, and tears everything down.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/messages.h"
#include "app/window_proc.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/main_loop.h"
#include "platform/options.h"
#include "platform/sdl_window.h"
#include "platform/storage_watch.h"
#include "platform/sync.h"
#include "platform/wave_device.h"

namespace {

constexpr int kExitDesktop = 10;
constexpr int kExitUsage = 2;

// The process-wide console pointer the window procedure reaches it through.
Console* g_console = nullptr;

const char* GetEnv(const char* name) { return std::getenv(name); }

// The default root lives in the user's data folder, with the device's flash folder in it.
std::string DefaultRoot() {
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? std::string(home) + "/.local/share" : std::string("/tmp");
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) base = data;
  const std::string root = base + "/tavrel/root";
  std::error_code ignored;
  std::filesystem::create_directories(root + "/NandFlash", ignored);
  return root;
}

// Reports each output's underruns (a soak reads them here) and closes it, so
// that a recording is complete on disk before the program ends.
void CloseWaveOutputs() {
  const char* const names[platform::kWaveDeviceCount] = {"main", "monitor"};
  for (int id = 0; id < platform::kWaveDeviceCount; ++id) {
    if (const auto output = platform::WaveOutputFor(id)) {
      const uint64_t underruns = output->UnderrunPeriods();
      char last[64] = "";
      if (underruns > 0 && output->MixedPeriods() > 0) {
        // Periods are of equal length: the place of the last one in the run.
        std::snprintf(
            last, sizeof last, " (the last %.0f%% into the run)",
            100.0 * static_cast<double>(output->LastUnderrunPeriod()) / static_cast<double>(output->MixedPeriods()));
      }
      platform::DebugLine(platform::LogLevel::Notice, "audio: %s output: %llu underrun periods in %llu mixed%s",
                          names[id], static_cast<unsigned long long>(underruns),
                          static_cast<unsigned long long>(output->MixedPeriods()), last);
    }
    platform::SetWaveOutput(id, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::InstallInterruptHandlers();
  const std::vector<std::string> args(argv + 1, argv + argc);
  platform::ParseResult parsed = platform::ParseHostOptions(args, GetEnv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tavrel: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  platform::HostOptions& options = parsed.options;
  if (options.help) {
    std::fputs(platform::HostOptionsHelp("tavrel").c_str(), stdout);
    return 0;
  }
  platform::SetCurrentOptions(options);
  // The console's own audio threads run real-time where the system allows it.
  platform::AllowRealtimeScheduling(options.realtime);
  platform::SetLogVerbosity(options.verbosity);
  platform::SetTimeScale(options.timeScale);

  std::string error;
  const std::string rootFolder = options.root.empty() ? DefaultRoot() : options.root;
  auto root = platform::DeviceRoot::Open(rootFolder, &error);
  if (!root) {
    std::fprintf(stderr, "tavrel: %s\n", error.c_str());
    return kExitUsage;
  }
  platform::SetDeviceRoot(*root);

  // The console is the device's shell; under a desktop it would fight the
  // desktop for the screen. A window (--windowed) or no screen at all is fine.
  if (platform::DesktopSessionDetected(GetEnv) && !options.windowed && !options.headless) {
    platform::ShowMessageBox("You can't run this program on desktop mode.", "ERROR");
    return kExitDesktop;
  }

  std::unique_ptr<platform::Window> window;
  if (options.windowed) {
    window = platform::OpenSdlWindow("Tavrel", platform::kScreenWidth, platform::kScreenHeight, false, &error);
    if (!window) {
      platform::DebugLine(platform::LogLevel::Error, "window creation failed: %s", error.c_str());
      return 0;
    }
  } else if (!options.headless && platform::DisplayNamed(GetEnv)) {
    window = platform::OpenSdlWindow("Tavrel", platform::kScreenWidth, platform::kScreenHeight, true, &error);
    if (!window) platform::DebugLine(platform::LogLevel::Notice, "no screen (%s); running headless", error.c_str());
  }
  const bool headless = !window;
  // The sound outputs are the device's from the start, as on the hardware; a
  // recording (--audio-out main=file:...) covers the whole run.
  platform::OpenWaveOutputs(options);
  platform::MainLoop loop(std::move(window));
  platform::SetMessageBoxWindow(loop.window());

  g_console = new Console();
  g_console->Init(&loop);
  loop.SetTimer(kRepaintTimerId, kRepaintPeriodMs);
  if (options.runForMs >= 0) loop.DestroyAfter(static_cast<uint32_t>(options.runForMs));
  platform::StorageWatcher storage(root->HostFolder(), &loop);

  platform::DebugLine(platform::LogLevel::Notice, "console running %s, root %s; Ctrl-C stops it",
                      headless ? "headless" : "in a window", root->HostFolder().c_str());
  const int exitCode = loop.Run([&loop](const platform::Message& m) { RouteMessage(g_console, loop, m); });

  if (g_console != nullptr) {
    if (!options.screenshotPath.empty()) {
      if (!g_console->WriteScreenshot(options.screenshotPath, &error)) {
        platform::DebugLine(platform::LogLevel::Error, "screenshot %s: %s", options.screenshotPath.c_str(),
                            error.c_str());
      }
    }
    g_console->Shutdown();
    delete g_console;
    g_console = nullptr;
  }
  platform::SetMessageBoxWindow(nullptr);
  CloseWaveOutputs();
  platform::DebugLine(platform::LogLevel::Notice, "console stopped");
  return exitCode;
}
