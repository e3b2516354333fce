// From a MIDI controller's message to the surface frame it stands for: the
// time from writing a jog wheel's three bytes into the pseudo-terminal that
// surface-sim reads as its --midi device to the four bytes of the frame
// arriving at the console's end of surface-sim's line. Target: under 1 ms.
//
// The reference, measured in the same run: a bare forwarder process in the
// same place (poll, read three bytes, write four), which is what the two
// pseudo-terminals and a process wake-up cost on this machine whatever the
// program does, measured round for round beside it. latency_us is the mean,
// median_us, p99_us and worst_us the spread (a loaded machine's scheduler shows
// in the tail), vs_bare_forwarder surface-sim's median over the forwarder's.
// BM_ParseAndTranslate is surface-sim's own work per message, in process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/link/pty.h"
#include "tools/surface-sim/midi_map.h"
#include "tools/surface-sim/midi_translator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kJogStep[] = {0xB0, 0x30, 0x01};  // channel 1, cc 0x30: one step forward
constexpr char kMap[] = "jog A cc 1 0x30 twos\n";
constexpr size_t kFrameBytes = 4;
constexpr int kStartMs = 10000;  // surface-sim makes its line at once; this is for a loaded machine

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// A controller pseudo-terminal, a program between it and a line, and the
// console's end of that line.
class Relay {
 public:
  virtual ~Relay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (console_ >= 0) close(console_);
  }
  bool ok() const { return pid_ > 0 && console_ >= 0; }

  // One message through. Returns: its seconds, or a negative number when no frame came.
  double Round() {
    const Clock::time_point start = Clock::now();
    if (!controller_.WriteAll(kJogStep, sizeof kJogStep)) return -1;
    if (ReadWithin(console_, kFrameBytes, kStartMs).size() != kFrameBytes) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 protected:
  PtyPair controller_;
  pid_t pid_ = -1;
  int console_ = -1;
};

// surface-sim itself, with a map of one jog wheel.
class SurfaceSimRelay : public Relay {
 public:
  SurfaceSimRelay() {
    char pattern[] = "/tmp/tavrel-midi-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ / "jog.map") << kMap;
    const std::string map = (dir_ / "jog.map").string(), link = (dir_ / "surface").string();
    const std::vector<std::string> args = {
        SURFACE_SIM_BIN, "--midi", controller_.slavePath(), "--map", map, "--link", link, "--no-wait"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, SURFACE_SIM_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Set-up, not measured: wait for the line, then for the model it reports.
    for (int ms = 0; pid_ > 0 && !std::filesystem::is_symlink(link) && ms < kStartMs; ++ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    console_ = OpenRaw(link);
    if (console_ < 0 || ReadWithin(console_, kFrameBytes, kStartMs).size() != kFrameBytes) pid_ = -1;
  }
  ~SurfaceSimRelay() override {
    std::error_code error;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }

 private:
  std::filesystem::path dir_;
};

// The reference: a process that only forwards, a frame for every three bytes.
class ForwarderRelay : public Relay {
 public:
  ForwarderRelay() {
    const int in = OpenRaw(controller_.slavePath());
    const int out = line_.master();
    pid_ = fork();
    if (pid_ == 0) {
      uint8_t buffer[256];
      size_t pending = 0;
      const uint8_t frame[kFrameBytes] = {0x55, 0x30, 0x01, 0xFF};
      for (;;) {
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n <= 0) _exit(0);
        for (pending += static_cast<size_t>(n); pending >= sizeof kJogStep; pending -= sizeof kJogStep) {
          if (write(out, frame, sizeof frame) != sizeof frame) _exit(1);
        }
      }
    }
    close(in);
    console_ = OpenRaw(line_.slavePath());
  }

 private:
  PtyPair line_;
};

double Percentile(std::vector<double> seconds, double fraction) {
  if (seconds.empty()) return 0;
  const size_t at = std::min(seconds.size() - 1, static_cast<size_t>(fraction * static_cast<double>(seconds.size())));
  std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(at), seconds.end());
  return seconds[at];
}

// Each iteration sends one message through surface-sim and one through the
// forwarder, so that both meet the same load of the shared machine; the time
// reported is surface-sim's.
void BM_MidiToSurfaceFrame(benchmark::State& state) {
  SurfaceSimRelay sim;
  ForwarderRelay bare;
  // The first round wakes everything up.
  if (!sim.ok() || !bare.ok() || sim.Round() < 0 || bare.Round() < 0) {
    state.SkipWithError("a relay did not start");
    return;
  }
  std::vector<double> simSeconds, bareSeconds;
  for (auto _ : state) {
    const double seconds = sim.Round(), reference = bare.Round();
    if (seconds < 0 || reference < 0) {
      state.SkipWithError("a frame did not come");
      return;
    }
    state.SetIterationTime(seconds);
    simSeconds.push_back(seconds);
    bareSeconds.push_back(reference);
  }
  double total = 0;
  for (double s : simSeconds) total += s;
  const double median = Percentile(simSeconds, 0.5), bareMedian = Percentile(bareSeconds, 0.5);
  state.counters["latency_us"] = total / static_cast<double>(simSeconds.size()) * 1e6;
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = Percentile(simSeconds, 0.99) * 1e6;
  state.counters["worst_us"] = Percentile(simSeconds, 1.0) * 1e6;
  state.counters["forwarder_median_us"] = bareMedian * 1e6;
  state.counters["forwarder_p99_us"] = Percentile(bareSeconds, 0.99) * 1e6;
  state.counters["vs_bare_forwarder"] = median / bareMedian;
}

void BM_ParseAndTranslate(benchmark::State& state) {
  surface_sim::MidiMap map;
  std::string error;
  surface_sim::ParseMidiMap(kMap, "bench", &map, &error);
  surface_sim::MidiTranslator translator(map);
  surface_sim::MidiParser parser;
  std::vector<surface_sim::Action> sends;
  for (auto _ : state) {
    sends.clear();
    for (uint8_t byte : kJogStep) {
      surface_sim::MidiMessage m;
      if (parser.Feed(byte, &m)) translator.Translate(m, &sends);
    }
    benchmark::DoNotOptimize(sends.data());
  }
}

}  // namespace

BENCHMARK(BM_MidiToSurfaceFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndTranslate)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
