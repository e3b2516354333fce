// Cost of the tempo analysis of one track, as a multiple of real time: the peaks of
// 30 s of audio (all six estimates) are analysed this many times faster than they play.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "audio/peak_store.h"

namespace {

constexpr double kTrackSeconds = 30.0;

void BM_EngineTempoAnalysisOfATrack(benchmark::State& state) {
  // Peaks of a busy track: a beat every 81 values over a varying floor, so every
  // window has many candidates (the expensive case for the period search).
  const uint32_t count = static_cast<uint32_t>(kTrackSeconds * 44100 / 512) * 2;
  std::vector<int16_t> values(count);
  uint32_t noise = 1;
  for (uint32_t i = 0; i < count; ++i) {
    noise = noise * 1664525u + 1013904223u;
    values[i] = static_cast<int16_t>((i % 81 == 0 ? 16000 : 2000) + (noise >> 20));
  }
  PeakStore store;
  double seconds = 0;
  for (auto _ : state) {
    store.Reset();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i + 1 < count; i += 2) store.AddPeaks(&values[i], 2);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(store.bpm());
  }
  if (store.estimatesRun() != tempo::kEstimateCount) state.SkipWithError("analysis did not finish");
  state.counters["x_realtime"] = kTrackSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_EngineTempoAnalysisOfATrack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
