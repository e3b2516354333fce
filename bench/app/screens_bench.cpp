// The console's paints against a copy of the full 800x480 5-6-5 screen in the
// same run ("vs_screen_copy" is the ratio; the copy is a whole-screen blit of
// the same blitter, so the ratio is the paint's cost in full-screen copies).
// Targets: a full deck-screen redraw under 5 ms; the steady 30 ms paint of the
// waveform screen while both decks play (about five new columns per view and
// one band copy) under 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/console.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// A console on a device root of its own, peaks on both decks' stores as a
// decoded track leaves them.
struct BenchConsole {
  std::string folder;
  Console console;
  BenchConsole() {
    char pattern[] = "/tmp/tavrel_bench_XXXXXX";
    folder = mkdtemp(pattern);
    std::string error;
    static std::optional<platform::DeviceRoot> root;
    root = platform::DeviceRoot::Open(folder, &error);
    platform::SetDeviceRoot(*root);
    console.Init(nullptr);
    for (int deck = 0; deck < kHalves; ++deck) {
      PeakStore& peaks = console.engine->view(deck);
      std::vector<int16_t> values(60000);
      for (size_t p = 0; p < values.size(); ++p) values[p] = static_cast<int16_t>((p * 7919 + deck * 13) % 30000);
      peaks.AddPeaks(values.data(), static_cast<int>(values.size()));
      peaks.SetDurationMs(static_cast<uint32_t>(values.size() * peaks.msPerBlock() / 2));
    }
  }
  ~BenchConsole() {
    console.Shutdown();
    std::filesystem::remove_all(folder);
  }
};

double ScreenCopyNs(platform::Surface* screen, platform::Surface* picture) {
  constexpr int kReps = 200;
  const auto start = Clock::now();
  for (int i = 0; i < kReps; ++i) {
    screen->Blit(nullptr, picture, nullptr, platform::kBlitWait);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReps;
}

void Report(benchmark::State& state, Clock::time_point start, double copyNs) {
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  state.counters["vs_screen_copy"] = ns / static_cast<double>(state.iterations()) / copyNs;
  state.counters["screen_copy_us"] = copyNs / 1000.0;
}

double CopyOf(BenchConsole& b) {
  auto picture = b.console.display.display->CreateSurface(800, 480);
  return ScreenCopyNs(b.console.display.primary, picture.get());
}

// Switches to `screen` from none each time (its background and every object),
// then paints it; `beforePaint` adds what else the paint must draw.
template <typename BeforePaint>
void FullRedraw(benchmark::State& state, int screen, BeforePaint beforePaint) {
  BenchConsole b;
  const double copyNs = CopyOf(b);
  for (int deck = 0; deck < kHalves; ++deck) b.console.waveform[deck].SetPlayPosition(120000, false);
  const auto start = Clock::now();
  for (auto _ : state) {
    b.console.screenMode = 0;
    b.console.SetScreen(screen);
    beforePaint(b.console);
    b.console.Paint();
  }
  Report(state, start, copyNs);
}

void BM_DeckScreenFullRedraw(benchmark::State& state) {
  FullRedraw(state, 1, [](Console&) {});
}
BENCHMARK(BM_DeckScreenFullRedraw);

void BM_WaveformScreenFullRedraw(benchmark::State& state) {
  FullRedraw(state, 2, [](Console& c) {
    for (ui::WaveformView& view : c.waveform) view.Clear();  // both bands drawn whole
  });
}
BENCHMARK(BM_WaveformScreenFullRedraw);

// Both decks play: every 30 ms paint moves each view by 30 ms of audio
// (about 5.2 columns at 44.1 kHz stereo) with the glide, as the console does.
void BM_WaveformScreenSteadyPaint(benchmark::State& state) {
  BenchConsole b;
  const double copyNs = CopyOf(b);
  b.console.SetScreen(2);
  int32_t ms = 60000;
  for (ui::WaveformView& view : b.console.waveform) view.SetPlayPosition(ms, false);
  b.console.PaintWaveformScreen();
  const auto start = Clock::now();
  for (auto _ : state) {
    ms = ms >= 300000 ? 60000 : ms + 30;
    for (ui::WaveformView& view : b.console.waveform) view.SetPlayPosition(ms, true);
    for (ScreenHalf& h : b.console.half) h.positionBar.SetValue(ms / 1000);
    b.console.Paint();
  }
  Report(state, start, copyNs);
}
BENCHMARK(BM_WaveformScreenSteadyPaint);

}  // namespace

BENCHMARK_MAIN();
