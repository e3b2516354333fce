// tavrel-tool render SCRIPT --root DIR -o MIX.wav [--screenshots DIR [--per-screen]]
//     [--log FILE] [--time-scale N] [--model 720|740] [-- TAVREL-OPTIONS...]
// Runs the whole console headless against a surface script through the real
// serial path: surface-sim on a pseudo-terminal plays the script, tavrel opens
// that line as "COM2:" and records its main output into MIX.wav. When the
// script has run its last line and a short tail has passed, the console is
// stopped as a user stops it (SIGTERM). Both programs' lines are shown as they
// come (or go to the log, and the terminal gets the session as a story), then
// what happened and where the mix lies on the surface's time line.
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
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/display_skin.h"
#include "platform/picture.h"
#include "tools/tavrel-tool/child_process.h"
#include "tools/tavrel-tool/render_story.h"
#include "tools/tavrel-tool/screen_names.h"
#include "tools/tavrel-tool/subcommands.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: tavrel-tool render SCRIPT --root DIR -o MIX.wav [--screenshots DIR [--per-screen]] [--log FILE]\n"
    "                           [--time-scale N] [--model 720|740] [-- TAVREL-OPTIONS...]\n";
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
// Host time between looks for new screenshots.
constexpr int kScreenLookMs = 250;
constexpr char kShotPrefix[] = "screen-";
constexpr char kShutdownScreen[] = "shutdown screen";

volatile sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

struct RenderOptions {
  std::string script;
  std::string root;
  std::string mix;
  std::string screenshots;
  bool perScreen = false;  // keep the last picture of each screen shown, not every change
  std::string log;         // both programs' lines go here; the terminal gets the story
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
  o->perScreen = TakeFlag(args, "--per-screen");
  TakeOption(args, "--log", &o->log);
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
  if (o->perScreen && o->screenshots.empty()) return "--per-screen needs --screenshots DIR";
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

// The console's screenshots in `folder`, oldest first.
std::vector<fs::path> Screenshots(const fs::path& folder) {
  std::vector<fs::path> shots;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kShotPrefix, 0) == 0 && entry.path().extension() == ".png") shots.push_back(entry.path());
  }
  std::sort(shots.begin(), shots.end());  // eight-digit times sort in order
  return shots;
}

// Keeps the first of each run of identical screenshots. Returns: the kept files.
std::vector<fs::path> KeepChangedScreens(const std::vector<fs::path>& shots) {
  std::error_code error;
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

// Where the two programs' lines go, and who follows them.
struct Listeners {
  std::FILE* lines = stdout;
  RenderStory* story = nullptr;
};

void Show(const Listeners& to, const char* who, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fprintf(to.lines, "[%s] %s\n", who, line.c_str());
    if (who[0] == 's') {
      to.story->SurfaceLine(line);
    } else {
      to.story->ConsoleLine(line);
    }
  }
  std::fflush(to.lines);
}

// Shows what each child has said, waiting up to `timeoutMs` for more.
void Pump(const Listeners& to, ChildProcess& surface, ChildProcess& console, int timeoutMs) {
  pollfd fds[2] = {{surface.OutputFd(), POLLIN, 0}, {console.OutputFd(), POLLIN, 0}};
  poll(fds, 2, timeoutMs);
  Show(to, "surface", surface.ReadLines());
  Show(to, "console", console.ReadLines());
}

// Names the screenshots as they come and tells the story which screen shows.
class ScreenWatch {
 public:
  // `perScreen`: the story names the files KeepOnePerScreen() leaves.
  ScreenWatch(const std::string& folder, bool perScreen, RenderStory* story)
      : folder_(folder), perScreen_(perScreen), names_(platform::DefaultSkinPath()), story_(story) {}

  // Looks at the pictures written since the last look. The newest may still
  // be being written unless `all` (the console has stopped).
  void Look(bool all) {
    if (folder_.empty()) return;
    std::vector<fs::path> shots = Screenshots(folder_);
    if (!all && !shots.empty()) shots.pop_back();
    for (const fs::path& shot : shots) {
      if (shot <= last_) continue;
      last_ = shot;
      const std::optional<platform::Bitmap> picture = platform::ReadPictureFile(shot.string());
      std::string name = picture ? names_.Name(*picture) : std::string();
      // The splash is the start-up picture; once another screen has shown,
      // the same background is the shutdown screen's.
      if (name == kSplashName && pastSplash_) name = kShutdownScreen;
      pastSplash_ = pastSplash_ || (!name.empty() && name != kSplashName);
      named_.push_back({shot, name});
      story_->Screen(name, perScreen_ && !name.empty() ? PerScreenFile(name) : shot.filename().string());
    }
  }

  // Keeps the last picture of each screen as "<screen>.png" (blanks as
  // dashes) and removes the rest. Returns: the kept files.
  std::vector<fs::path> KeepOnePerScreen() {
    std::map<std::string, fs::path> last;
    for (const auto& [shot, name] : named_) {
      if (!name.empty()) last[name] = shot;
    }
    std::vector<fs::path> kept;
    std::error_code error;
    for (const auto& [name, shot] : last) {
      const fs::path target = fs::path(folder_) / PerScreenFile(name);
      fs::rename(shot, target, error);
      if (!error) kept.push_back(target);
    }
    for (const fs::path& shot : Screenshots(folder_)) fs::remove(shot, error);
    return kept;
  }

 private:
  static std::string PerScreenFile(std::string name) {
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".png";
  }

  const std::string folder_;
  const bool perScreen_;
  const ScreenNames names_;
  RenderStory* const story_;
  fs::path last_;
  bool pastSplash_ = false;
  std::vector<std::pair<fs::path, std::string>> named_;
};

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
  std::FILE* logFile = nullptr;
  if (!o.log.empty() && (logFile = std::fopen(o.log.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "tavrel-tool render: cannot write %s\n", o.log.c_str());
    fs::remove_all(work, error);
    return kToolUsage;
  }
  RenderStory story(logFile ? stdout : nullptr, o.mix, scale);
  const Listeners to{logFile ? logFile : stdout, &story};
  ScreenWatch screens(o.screenshots, o.perScreen, &story);
  {
    ChildProcess surface, console;
    std::string problem;
    if (!surface.Start({(bin / "surface-sim").string(), "--once", "--timestamps", "--link", line, "--model", o.model,
                        "--time-scale", o.timeScale, "--connect-timeout", std::to_string(kConnectTimeoutMs), o.script},
                       &problem)) {
      std::fprintf(stderr, "tavrel-tool render: %s\n", problem.c_str());
      fs::remove_all(work, error);
      if (logFile) std::fclose(logFile);
      return kToolRefused;
    }
    // The line must exist before the console opens its port.
    const Clock::time_point linkDeadline = Clock::now() + std::chrono::milliseconds(kLinkWaitMs);
    while (!fs::is_symlink(line) && surface.Running() && Clock::now() < linkDeadline && !g_interrupted) {
      Pump(to, surface, console, kPollMs);
    }
    if (!fs::is_symlink(line)) {
      Pump(to, surface, console, 0);
      surface.WaitExit(kStopPatienceMs);
      Show(to, "surface", surface.ReadLines());
      std::fprintf(stderr, "tavrel-tool render: the surface did not start (surface-sim %s)\n",
                   surface.Outcome().c_str());
      fs::remove_all(work, error);
      if (logFile) std::fclose(logFile);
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
    Clock::time_point nextLook = Clock::now();
    while (result == kToolOk && !g_interrupted) {
      Pump(to, surface, console, kPollMs);
      if (Clock::now() >= nextLook) {
        screens.Look(false);
        nextLook = Clock::now() + std::chrono::milliseconds(kScreenLookMs);
      }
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
    while ((surface.Running() || console.Running()) && Clock::now() < giveUp) Pump(to, surface, console, kPollMs);
    Pump(to, surface, console, 0);
    screens.Look(true);
    story.Flush();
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
    if (story.Placed()) {
      std::printf("render: the mix starts at %.1f ms of the surface's time line, the script at %.1f ms\n",
                  story.MixStartSurfaceMs(), story.ScriptStartSurfaceMs());
    }
    if (story.Lags() > 0) {
      std::printf("render: the busy machine held the mix back %d time%s, %.1f ms in all (host time)\n", story.Lags(),
                  story.Lags() == 1 ? "" : "s", story.LagMs());
    }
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
    const std::vector<fs::path> kept =
        o.perScreen ? screens.KeepOnePerScreen() : KeepChangedScreens(Screenshots(o.screenshots));
    std::printf("render: %zu different screen%s in %s\n", kept.size(), kept.size() == 1 ? "" : "s",
                o.screenshots.c_str());
    for (const fs::path& shot : kept) std::printf("render:   %s\n", shot.filename().c_str());
  }
  if (logFile) {
    std::fclose(logFile);
    std::printf("render: both programs' lines are in %s\n", o.log.c_str());
  }
  return result;
}
