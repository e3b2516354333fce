// How long the console's handlers hold the UI thread, against the time of
// one audio block (2048 bytes of 44.1 kHz stereo: 11.61 ms of real time), the
// bound every control, notice and paint must stay under. block_share < 1
// means a handler returns within one block; the goal is far below.
//
// The console runs whole: headless display, null outputs, a pseudo-terminal
// surface that takes every frame, two tracks playing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/console.h"
#include "app/window_proc.h"
#include "link/protocol.h"
#include "platform/audio_sink.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"

namespace {

constexpr double kBlockMs = 2048.0 / 4 * 1000 / 44100;  // 11.61 ms
constexpr int kRate = 44100;

// A console started on a fresh device root, its surface a pseudo-terminal
// whose master a thread keeps empty.
class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/tavrel-bench-XXXXXX";
    host_ = mkdtemp(pattern);
    std::filesystem::create_directories(host_ + "/NandFlash");
    std::filesystem::create_directories(host_ + "/Storage Card/Music");
    std::string error;
    platform::SetDeviceRoot(*platform::DeviceRoot::Open(host_, &error));
    for (const char* name : {"a", "b"}) WriteTone(host_ + "/Storage Card/Music/" + name + ".wav", 20);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    platform::HostOptions options;
    options.ports.push_back({2, ptsname(master_)});
    options.audioMain = options.audioMonitor = "null";
    platform::SetCurrentOptions(options);
    drain_ = std::thread([this] {
      char buffer[256];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master_, buffer, sizeof buffer) <= 0) return;
      }
    });
    platform::SetTimeScale(20);
    console.Init(&loop);
    platform::SetTimeScale(1);
    for (int side = 0; side < 2; ++side) {
      console.LoadTrack(side, Path(side));
      while (!console.engine->track(side)->decodeDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      console.OnSurfaceControl(side == 0 ? surface::BUTTON_A : surface::BUTTON_B, surface::kButtonPlayPause);
    }
  }
  ~Rig() {
    console.Shutdown();
    stop_ = true;
    drain_.join();
    close(master_);
    for (int id = 0; id < platform::kWaveDeviceCount; ++id) platform::SetWaveOutput(id, nullptr);
    std::filesystem::remove_all(host_);
  }
  WideString Path(int side) const {
    return side == 0 ? u"\\Storage Card\\Music\\a.wav" : u"\\Storage Card\\Music\\b.wav";
  }
  // Delivers what the console's threads posted.
  void Pump() {
    loop.RunPending([this](const platform::Message& m) { RouteMessage(&console, loop, m); });
  }

  platform::MainLoop loop;
  Console console;

 private:
  static void WriteTone(const std::string& path, double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    const auto header = platform::StereoWavHeader(kRate, frames * 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (uint32_t f = 0; f < frames; ++f) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * f / kRate));
      const int16_t pair[2] = {v, v};
      out.write(reinterpret_cast<const char*>(pair), sizeof pair);
    }
  }
  std::string host_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// Wall time of the UI thread per call, as shares of a block: the mean and the longest.
struct HoldTime {
  double totalMs = 0, longestMs = 0;
  int64_t calls = 0;
  template <class F>
  void Measure(F&& handler) {
    const auto start = std::chrono::steady_clock::now();
    handler();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalMs += ms;
    longestMs = std::max(longestMs, ms);
    ++calls;
  }
  void Report(benchmark::State& state) const {
    state.counters["block_share"] = calls > 0 ? totalMs / static_cast<double>(calls) / kBlockMs : 0;
    state.counters["longest_block_share"] = longestMs / kBlockMs;
  }
};

// Knobs, faders, the wheel and the buttons that do not load or power off.
void BM_ControlMix(benchmark::State& state) {
  Rig rig;
  using namespace surface;
  const int32_t ids[] = {PITCH_A, EQ_LOW_B, GAIN_A, CHANNEL_B, CROSSFADER, FX_KNOB1_A, JOG_A, SAMPLE_VOLUME_B};
  const int32_t buttons[] = {kButtonHotCue1,      kButtonLoopIn,   kButtonLoopOut, kButtonKeyLock,   kButtonPitchOn,
                             kButtonEffectSelect, kButtonEffectOn, kButtonJogMode, kButtonAutoLoop4, kButtonReverse};
  std::mt19937 random(1);
  HoldTime hold;
  for (auto _ : state) {
    const bool button = random() % 2 == 0;
    const int32_t id = button ? (random() % 2 ? BUTTON_A : BUTTON_B) : ids[random() % std::size(ids)];
    const int32_t value = button ? buttons[random() % std::size(buttons)] : static_cast<int32_t>(random() % 64);
    hold.Measure([&] { rig.console.OnSurfaceControl(id, value); });
    state.PauseTiming();
    rig.Pump();
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_ControlMix)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Loading a track into a playing deck: the old deck stopped, the new one built, its lamps and tags.
void BM_LoadTrack(benchmark::State& state) {
  Rig rig;
  int side = 0;
  HoldTime hold;
  for (auto _ : state) {
    hold.Measure([&] { rig.console.LoadTrack(side, rig.Path(side)); });
    state.PauseTiming();
    rig.Pump();
    side = 1 - side;
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_LoadTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The 30 ms paint of the waveform screen with both decks playing.
void BM_PaintWaveformScreen(benchmark::State& state) {
  Rig rig;
  rig.console.SetScreen(kWaveformScreen);
  HoldTime hold;
  for (auto _ : state) {
    hold.Measure([&] { rig.console.Paint(); });
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the decks move on between paints
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_PaintWaveformScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
