// Cost of the pre-gig tempo estimate of a whole track, as a multiple of real
// time: a generated three-minute house track (44.1 kHz stereo, a beatless intro
// and a breakdown) is analysed this many times faster than it plays.
#include <benchmark/benchmark.h>

#include <chrono>

#include "audio/track_tempo_estimator.h"
#include "tests/audio/tempo_corpus.h"

namespace {

void BM_EnginePregigTempoOfATrack(benchmark::State& state) {
  const tempo_corpus::Case c{"bench", tempo_corpus::Groove::SyncopatedHats, 126.4, 126.4, 0, 20.0, 72, 8};
  const tempo_corpus::Track track = tempo_corpus::Render(c, 1);
  const double trackSeconds = static_cast<double>(track.pcm.size() / 2) / track.sampleRate;
  TrackTempoEstimator estimator;
  double seconds = 0, bpm = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bpm = estimator.Estimate(track.pcm.data(), track.pcm.size() / 2, 2, track.sampleRate).bpm;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(bpm);
  }
  if (bpm < 126.35 || bpm > 126.45) state.SkipWithError("the estimate is off");
  state.counters["track_s"] = trackSeconds;
  state.counters["x_realtime"] = trackSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_EnginePregigTempoOfATrack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
