// The whole per-block deck chain — echo and flanger on the track, then the
// processor with the stretcher at 1.05, the equaliser and one kill — measured
// as seconds of audio per second of CPU time (the real-time factor; one deck
// needs 1x, the goal is 200x on one core).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio/deck_processor.h"
#include "audio/track_effects.h"
#include "dsp_bench_util.h"

namespace {

constexpr size_t kFrames = 44100 * 10;
constexpr uint32_t kBlock = 2048;

void BM_DeckChain(benchmark::State& state) {
  const auto track = dsp_bench::TestAudio(kFrames);
  const auto* pcm = reinterpret_cast<const uint8_t*>(track.data());
  const uint32_t total = static_cast<uint32_t>(track.size() * 2);
  DeckProcessor processor(44100, 2);
  processor.stretcher().SetRatio(1.05f);
  processor.ApplyEq(30, -20, -100);  // tone knobs turned, high kill on
  TrackEffects fx;
  fx.Start(44100, 2);
  fx.SetProcessor(&processor);
  fx.SetEffectOnAt(TrackEffects::kEcho, true);
  fx.SetEffectOnAt(TrackEffects::kFlanger, true);
  fx.SetParamA(TrackEffects::kEcho, 40);
  fx.SetParamA(TrackEffects::kFlanger, 40);
  fx.SetFlangerSpeed(128.0 / 60, 44100);
  std::vector<uint8_t> block(8192), effect(8192);

  double cpu = 0, audio = 0;
  for (auto _ : state) {
    const double start = dsp_bench::ThreadCpuSeconds();
    for (uint32_t at = 0; at + kBlock <= total; at += kBlock) {
      std::memcpy(block.data(), pcm + at, kBlock);
      const uint8_t* r = fx.ApplyForward(pcm, at, block.data(), effect.data(), kBlock, 2);
      const PcmBlock out = processor.Process(2, 16, 44100, r, kBlock);
      benchmark::DoNotOptimize(out.data);
    }
    cpu += dsp_bench::ThreadCpuSeconds() - start;
    audio += static_cast<double>(kFrames) / 44100;
  }
  state.counters["x_realtime"] = audio / cpu;
}
BENCHMARK(BM_DeckChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
