// Our stretcher against SoundTouch (Debian's libsoundtouch, float samples)
// at the same tempo change on the same audio, in the same run. Both are fed
// 512-frame blocks as a deck would; SoundTouch's input is converted to float
// before timing starts. speedup > 1 means ours is faster.
#include <benchmark/benchmark.h>

#include <SoundTouch.h>

#include <memory>
#include <vector>

#include "audio/time_stretcher.h"
#include "dsp_bench_util.h"

namespace {

constexpr size_t kFrames = 44100 * 10;
constexpr uint32_t kBlockFrames = 512;
constexpr float kRatio = 1.05f;  // output 5 % longer: key lock with the pitch fader at -4.8 %

double RunOurs(const std::vector<int16_t>& audio, size_t& outFrames) {
  TimeStretcher ts;
  ts.SetRatio(kRatio);
  auto out = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
  const auto* pcm = reinterpret_cast<const uint8_t*>(audio.data());
  const double start = dsp_bench::ThreadCpuSeconds();
  for (size_t f = 0; f + kBlockFrames <= kFrames; f += kBlockFrames) {
    outFrames += ts.Process(2, 16, pcm + f * 4, kBlockFrames * 4, out.get()) / 4;
  }
  return dsp_bench::ThreadCpuSeconds() - start;
}

double RunSoundTouch(const std::vector<float>& audio, size_t& outFrames) {
  soundtouch::SoundTouch st;
  st.setSampleRate(44100);
  st.setChannels(2);
  st.setTempo(1.0 / kRatio);
  std::vector<float> out(16384 * 2);
  const double start = dsp_bench::ThreadCpuSeconds();
  for (size_t f = 0; f + kBlockFrames <= kFrames; f += kBlockFrames) {
    st.putSamples(audio.data() + f * 2, kBlockFrames);
    outFrames += st.receiveSamples(out.data(), 16384);
  }
  return dsp_bench::ThreadCpuSeconds() - start;
}

void BM_StretcherAgainstSoundTouch(benchmark::State& state) {
  const auto audio = dsp_bench::TestAudio(kFrames);
  const std::vector<float> audioF(audio.begin(), audio.end());
  double ours = 0, theirs = 0;
  size_t oursFrames = 0, theirsFrames = 0;
  for (auto _ : state) {
    ours += RunOurs(audio, oursFrames);
    theirs += RunSoundTouch(audioF, theirsFrames);
  }
  const double seconds = static_cast<double>(kFrames) / 44100 * state.iterations();
  state.counters["ours_x_realtime"] = seconds / ours;
  state.counters["soundtouch_x_realtime"] = seconds / theirs;
  state.counters["speedup"] = theirs / ours;
  // Same amount of output from both, or the comparison means nothing.
  state.counters["output_ratio"] = static_cast<double>(oursFrames) / static_cast<double>(theirsFrames);
}
BENCHMARK(BM_StretcherAgainstSoundTouch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
