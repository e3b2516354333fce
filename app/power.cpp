// Power-off and the console's other platform devices: the backlight held open
// and the touch calibration that start-up enforces.
#include <string>

#include "app/console.h"
#include "platform/debug_log.h"
#include "platform/host.h"
#include "platform/options.h"
#include "platform/settings_registry.h"

using platform::DebugLine;
using platform::LogLevel;

namespace {
constexpr char16_t kTouchKey[] = u"HARDWARE\\DEVICEMAP\\TOUCH";
constexpr char16_t kCalibrationValue[] = u"CalibrationData";
// Five calibration points, x,y each.
constexpr char16_t kCalibrationDefault[] = u"2050,2023 3196,2592 3193,1445 925,1432 935,2572";
}  // namespace

void Console::OpenBacklight() {
  const std::string& path = platform::CurrentOptions().backlightPath;
  if (path.empty()) return;
  backlight = platform::File::OpenHost(path, platform::File::Mode::Update);
  if (!backlight) DebugLine(LogLevel::Notice, "backlight %s cannot be opened; running on without it", path.c_str());
}

void Console::EnforceTouchCalibration() {
  // A device without the key has no touch driver to calibrate.
  if (!platform::RegistryKeyExists(kTouchKey)) return;
  const std::optional<WideString> stored = platform::ReadRegistryValue(kTouchKey, kCalibrationValue);
  if (stored && stored->Equals(kCalibrationDefault)) return;
  platform::WriteRegistryValue(kTouchKey, kCalibrationValue, kCalibrationDefault);
}

void Console::PowerOff() {
  // It saves and waits on purpose; the loop's report keeps it apart.
  if (loop_ != nullptr) loop_->NameHandling("power-off");
  SetScreen(kShutdownScreen);
  // The surface is about to go dark: nothing blinks on.
  syncBlink = 0;
  if (engine) {
    engine->StopDecks();
    // Stopped rather than ended, so the slots play again after a resume.
    for (int i = 0; i < Sampler::kSlotCount; ++i) {
      if (engine->sampler(i).playing()) engine->sampler(i).StopPlayback();
    }
    engine->SaveSamplers();
  }
  if (trackStore) trackStore->Save();
  SendPowerOffFrames();
  RequestSuspend();
}

void Console::RequestSuspend() {
  const std::string& command = platform::CurrentOptions().suspendCommand;
  if (command.empty()) {
    DebugLine(LogLevel::Notice, "power-off: the device would suspend now (no --suspend-command)");
    return;
  }
  std::string error;
  const int status = platform::RunProgram(platform::CommandWords(command), &error);
  if (status < 0) {
    DebugLine(LogLevel::Error, "power-off: suspend command failed: %s", error.c_str());
  } else {
    DebugLine(LogLevel::Notice, "power-off: suspend command returned %d; running on", status);
  }
}
