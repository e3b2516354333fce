// tavrel-tool render SCRIPT --root DIR -o MIX.wav [--screenshots DIR]
//     [--time-scale N] [--model 720|740] [-- TAVREL-OPTIONS...]
// Runs the whole console headless against a surface script through the real
// serial path: surface-sim on a pseudo-terminal plays the script, tavrel opens
// that line as "COM2:" and records its main output into MIX.wav. When the
// script has run its last line and a short tail has passed, the console is
// stopped as a user stops it (SIGTERM). Both programs' lines are shown as they
// come, then what happened.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tavrel-tool/child_process.h"
#include "tools/tavrel-tool/subcommands.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: tavrel-tool render SCRIPT --root DIR -o MIX.wav [--screenshots DIR] [--time-scale N] [--model 720|740]\n"
    "                           [-- TAVREL-OPTIONS...]\n";
// Console time the console runs on after the script's last line, so that what
// the last controls started is heard in the mix.
constexpr double kTailMs = 1000;
// Console time between screenshots; only pictures that differ are kept.
constexpr int kScreenshotEveryMs = 500;
// Host times: the surface makes its line at once; the console greets it once
// it has started (slower under a sanitizer); it stops within seconds of SIGTERM.
constexpr int kLinkWaitMs = 10000;
constexpr int kConnectTimeoutMs = 60000;
constexpr int kStopPatienceMs = 30000;
constexpr int kPollMs = 20;

volatile sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

struct RenderOptions {
  std::string script;
  std::string root;
  std::string mix;
  std::string screenshots;
  std::string timeScale = "1";
  std::string model = "720";
  std::vector<std::string> consoleExtra;  // after "--": more options for tavrel
};

// Returns: empty when the options are usable, else the complaint.
std::string ParseRenderOptions(std::vector<std::string> args, RenderOptions* o) {
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    o->consoleExtra.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  TakeOption(args, "--root", &o->root);
  TakeOption(args, "-o", &o->mix);
  TakeOption(args, "--screenshots", &o->screenshots);
  TakeOption(args, "--time-scale", &o->timeScale);
  TakeOption(args, "--model", &o->model);
  if (args.size() != 1 || args[0].rfind("-", 0) == 0) return "one SCRIPT and the options above";
  o->script = args[0];
  if (o->root.empty() || o->mix.empty()) return "--root DIR and -o MIX.wav are needed";
  if (!fs::is_regular_file(o->script)) return "no script file '" + o->script + "'";
  if (!fs::is_directory(o->root)) return "root folder '" + o->root + "' does not exist";
  char* end = nullptr;
  const double scale = std::strtod(o->timeScale.c_str(), &end);
  if (o->timeScale.empty() || *end != 0 || !(scale >= 0.01 && scale <= 1000)) return "--time-scale takes 0.01-1000";
  if (o->model != "720" && o->model != "740") return "--model takes 720 or 740";
  return {};
}

// The folder this program was started from; its siblings are found there.
fs::path ProgramFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : self.parent_path();
}

// Seconds of audio in a 16-bit stereo WAV file as the file sink writes it
// (canonical 44-byte header). Returns: -1 when it is no such file.
double WavSeconds(const std::string& path, int* rate) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[44] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return -1;
  const auto le32 = [&](int at) {
    return static_cast<uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24);
  };
  if (std::string(reinterpret_cast<char*>(h), 4) != "RIFF" ||
      std::string(reinterpret_cast<char*>(h + 36), 4) != "data") {
    return -1;
  }
  *rate = static_cast<int>(le32(24));
  const uint32_t blockAlign = h[32] | h[33] << 8;
  if (*rate <= 0 || blockAlign == 0) return -1;
  return static_cast<double>(le32(40) / blockAlign) / *rate;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// Keeps the first of each run of identical screenshots. Returns: the kept files.
std::vector<fs::path> KeepChangedScreens(const fs::path& folder) {
  std::vector<fs::path> shots;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("screen-", 0) == 0 && entry.path().extension() == ".png") shots.push_back(entry.path());
  }
  std::sort(shots.begin(), shots.end());  // eight-digit times sort in order
  std::vector<fs::path> kept;
  for (const fs::path& shot : shots) {
    if (!kept.empty() && SameBytes(kept.back(), shot)) {
      fs::remove(shot, error);
    } else {
      kept.push_back(shot);
    }
  }
  return kept;
}

void Show(const char* who, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("[%s] %s\n", who, line.c_str());
  std::fflush(stdout);
}

// Shows what each child has said, waiting up to `timeoutMs` for more.
void Pump(ChildProcess& surface, ChildProcess& console, int timeoutMs) {
  pollfd fds[2] = {{surface.OutputFd(), POLLIN, 0}, {console.OutputFd(), POLLIN, 0}};
  poll(fds, 2, timeoutMs);
  Show("surface", surface.ReadLines());
  Show("console", console.ReadLines());
}

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  RenderOptions o;
  if (const std::string problem = ParseRenderOptions(args, &o); !problem.empty()) {
    std::fprintf(stderr, "tavrel-tool render: %s\n%s", problem.c_str(), kUsage);
    return kToolUsage;
  }
  std::error_code error;
  if (!o.screenshots.empty() && !fs::create_directories(o.screenshots, error) && error) {
    std::fprintf(stderr, "tavrel-tool render: cannot make %s: %s\n", o.screenshots.c_str(), error.message().c_str());
    return kToolUsage;
  }
  const fs::path bin = ProgramFolder();
  char folderTemplate[] = "/tmp/tavrel-render-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) {
    std::perror("tavrel-tool render: mkdtemp");
    return kToolRefused;
  }
  const fs::path work = folderTemplate;
  const std::string line = (work / "surface").string();
  const double scale = std::strtod(o.timeScale.c_str(), nullptr);

  struct sigaction stop {};
  stop.sa_handler = OnInterrupt;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  fs::remove(o.mix, error);  // so that a file from an earlier run is never taken for this one's
  int result = kToolOk;
  {
    ChildProcess surface, console;
    std::string problem;
    if (!surface.Start({(bin / "surface-sim").string(), "--once", "--timestamps", "--link", line, "--model", o.model,
                        "--time-scale", o.timeScale, "--connect-timeout", std::to_string(kConnectTimeoutMs), o.script},
                       &problem)) {
      std::fprintf(stderr, "tavrel-tool render: %s\n", problem.c_str());
      fs::remove_all(work, error);
      return kToolRefused;
    }
    // The line must exist before the console opens its port.
    const Clock::time_point linkDeadline = Clock::now() + std::chrono::milliseconds(kLinkWaitMs);
    while (!fs::is_symlink(line) && surface.Running() && Clock::now() < linkDeadline && !g_interrupted) {
      Pump(surface, console, kPollMs);
    }
    if (!fs::is_symlink(line)) {
      Pump(surface, console, 0);
      surface.WaitExit(kStopPatienceMs);
      Show("surface", surface.ReadLines());
      std::fprintf(stderr, "tavrel-tool render: the surface did not start (surface-sim %s)\n",
                   surface.Outcome().c_str());
      fs::remove_all(work, error);
      return surface.ExitCode() == kToolUsage ? kToolUsage : kToolRefused;
    }

    std::vector<std::string> tavrel = {
        (bin / "tavrel").string(), "--headless",   "--root",   o.root, "--port", "COM2:=" + line, "--audio-out",
        "main=file:" + o.mix,      "--time-scale", o.timeScale};
    if (!o.screenshots.empty()) {
      tavrel.insert(tavrel.end(), {"--screenshot", (fs::path(o.screenshots) / "screen-{ms}.png").string(),
                                   "--screenshot-every", std::to_string(kScreenshotEveryMs)});
    }
    tavrel.insert(tavrel.end(), o.consoleExtra.begin(), o.consoleExtra.end());
    if (!console.Start(tavrel, &problem)) {
      std::fprintf(stderr, "tavrel-tool render: %s\n", problem.c_str());
      result = kToolRefused;
    }

    // Runs until the script is done plus the tail, or a child ends early.
    bool scriptDone = false;
    Clock::time_point stopAt = Clock::time_point::max();
    while (result == kToolOk && !g_interrupted) {
      Pump(surface, console, kPollMs);
      if (!console.Running()) break;  // early: the surface is stopped below
      if (!scriptDone && !surface.Running()) {
        if (surface.ExitCode() != 0) break;
        scriptDone = true;
        stopAt = Clock::now() + std::chrono::microseconds(static_cast<long long>(kTailMs * 1000 / scale));
      }
      if (Clock::now() >= stopAt) break;
    }
    // Stops whoever still runs, the console cleanly.
    surface.Signal(SIGTERM);
    console.Signal(SIGTERM);
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kStopPatienceMs);
    while ((surface.Running() || console.Running()) && Clock::now() < giveUp) Pump(surface, console, kPollMs);
    Pump(surface, console, 0);
    for (ChildProcess* child : {&surface, &console}) {
      if (child->Running()) {
        child->Signal(SIGKILL);
        child->WaitExit(-1);
      }
    }

    std::printf("render: surface-sim %s%s; tavrel %s\n", surface.Outcome().c_str(),
                scriptDone ? " (the script ran to its end)" : " (stopped before the script's end)",
                console.Outcome().c_str());
    if (g_interrupted) std::printf("render: interrupted\n");
    if (g_interrupted || !scriptDone || console.ExitCode() != 0) result = kToolRefused;
  }
  fs::remove_all(work, error);

  int rate = 0;
  const double seconds = WavSeconds(o.mix, &rate);
  if (seconds < 0) {
    std::printf("render: no mix was written to %s\n", o.mix.c_str());
    result = kToolRefused;
  } else {
    std::printf("render: mix %s: %.3f s of %d Hz stereo\n", o.mix.c_str(), seconds, rate);
  }
  if (!o.screenshots.empty()) {
    const std::vector<fs::path> kept = KeepChangedScreens(o.screenshots);
    std::printf("render: %zu different screen%s in %s\n", kept.size(), kept.size() == 1 ? "" : "s",
                o.screenshots.c_str());
    for (const fs::path& shot : kept) std::printf("render:   %s\n", shot.filename().c_str());
  }
  return result;
}
