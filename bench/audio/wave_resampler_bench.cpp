// The wave resampler against libsamplerate's best and fastest converters, at
// the pitch a DJ uses most (+8 %): cost per second of audio, and quality
// measured against the exact answer.
//
// Quality signals: a logarithmic sweep 20 Hz - 16 kHz (the ideal output of a
// sweep played `step` times faster is the same formula at step x t, so the
// error is exact), and a 21 kHz tone that at +8 % lands above the output's
// Nyquist frequency: all that comes out of it is aliasing.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "platform/wave_resampler.h"

namespace {

constexpr int kRate = 44100;
constexpr double kStep = 1.08;
constexpr int kOutFrames = kRate;  // one second of output per run

double SweepPhase(double t) {
  // Logarithmic sweep over 2 s: f(t) = f0 (f1/f0)^(t/T).
  const double f0 = 20, f1 = 16000, T = 2.0, k = std::log(f1 / f0) / T;
  return 2 * std::numbers::pi * f0 * (std::exp(k * t) - 1) / k;
}

std::vector<float> SweepInput() {
  std::vector<float> x(static_cast<size_t>(kOutFrames * kStep) + 4096);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(SweepPhase(double(i) / kRate)));
  return x;
}
std::vector<float> ToneInput(double hz) {
  std::vector<float> x(static_cast<size_t>(kOutFrames * kStep) + 4096);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / kRate));
  return x;
}

class MonoSource : public platform::FrameSource {
 public:
  explicit MonoSource(const std::vector<float>& x) : x_(x) {}
  int Pull(float* l, float* r, int n) override {
    n = static_cast<int>(std::min<size_t>(n, x_.size() - at_));
    std::copy_n(&x_[at_], n, l);
    std::copy_n(&x_[at_], n, r);
    at_ += n;
    return n;
  }

 private:
  const std::vector<float>& x_;
  size_t at_ = 0;
};

// Our resampler: one channel of the output (both are equal here).
std::vector<float> RunOurs(const std::vector<float>& in) {
  platform::WaveResampler r;
  MonoSource source(in);
  std::vector<float> left(kOutFrames), right(kOutFrames);
  for (int done = 0; done < kOutFrames;)
    done += r.Render(&left[done], &right[done], std::min(256, kOutFrames - done), kStep, source);
  return left;
}

// libsamplerate on the same stereo signal, in 256-frame output periods.
std::vector<float> RunLibsamplerate(const std::vector<float>& in, int converter) {
  std::vector<float> stereoIn(2 * in.size()), stereoOut(2 * kOutFrames);
  for (size_t i = 0; i < in.size(); ++i) stereoIn[2 * i] = stereoIn[2 * i + 1] = in[i];
  int error = 0;
  SRC_STATE* state = src_new(converter, 2, &error);
  SRC_DATA d{};
  d.src_ratio = 1.0 / kStep;
  long inAt = 0, outAt = 0;
  while (outAt < kOutFrames) {
    d.data_in = &stereoIn[2 * inAt];
    d.input_frames = static_cast<long>(in.size()) - inAt;
    d.data_out = &stereoOut[2 * outAt];
    d.output_frames = std::min<long>(256, kOutFrames - outAt);
    d.end_of_input = 0;
    src_process(state, &d);
    inAt += d.input_frames_used;
    outAt += d.output_frames_gen;
  }
  src_delete(state);
  std::vector<float> left(kOutFrames);
  for (int i = 0; i < kOutFrames; ++i) left[i] = stereoOut[2 * i];
  return left;
}

// libsamplerate's output lags the input by its filter's delay; ours does not.
// The lag that best matches the ideal is found, so only the error is measured.
double SweepSnrDb(const std::vector<float>& out) {
  double best = -1e9;
  for (int lag = 0; lag < 200; ++lag) {
    double signal = 0, noise = 0;
    for (int i = 2000; i < kOutFrames - 200; ++i) {
      const double ideal = 0.5 * std::sin(SweepPhase(kStep * i / kRate));
      const double e = out[i + lag] - ideal;
      signal += ideal * ideal;
      noise += e * e;
    }
    best = std::max(best, 10 * std::log10(signal / noise));
  }
  return best;
}

double AliasDb(const std::vector<float>& out) {
  double sum = 0;
  for (int i = 2000; i < kOutFrames; ++i) sum += double(out[i]) * out[i];
  return 10 * std::log10(sum / (kOutFrames - 2000) / (0.5 * 0.5 / 2) + 1e-30);
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Seconds one run of libsamplerate's fastest converter takes, measured once.
double ReferenceSeconds() {
  static const double seconds = [] {
    const std::vector<float> in = SweepInput();
    // CPU time of this thread, like the benchmarks it is compared with.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double t0 = ThreadCpuSeconds();
      benchmark::DoNotOptimize(RunLibsamplerate(in, SRC_SINC_FASTEST).data());
      best = std::min(best, ThreadCpuSeconds() - t0);
    }
    return best;
  }();
  return seconds;
}

template <class Run>
void Measure(benchmark::State& state, Run run) {
  const std::vector<float> sweep = SweepInput(), tone = ToneInput(21000);
  const double reference = ReferenceSeconds();
  const double t0 = ThreadCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(run(sweep).data());
  const double perRun = (ThreadCpuSeconds() - t0) / static_cast<double>(state.iterations());
  // One run is one second of output: seconds of audio per second of CPU.
  state.counters["x_realtime"] = 1.0 / perRun;
  // CPU time relative to libsamplerate's fastest converter (below 1 = faster).
  state.counters["cost_vs_src_fastest"] = perRun / reference;
  state.counters["sweep_snr_db"] = SweepSnrDb(run(sweep));
  state.counters["alias_21k_db"] = AliasDb(run(tone));
}

void BM_ResampleOurs(benchmark::State& state) { Measure(state, RunOurs); }
void BM_ResampleSrcBest(benchmark::State& state) {
  Measure(state, [](const std::vector<float>& in) { return RunLibsamplerate(in, SRC_SINC_BEST_QUALITY); });
}
void BM_ResampleSrcMedium(benchmark::State& state) {
  Measure(state, [](const std::vector<float>& in) { return RunLibsamplerate(in, SRC_SINC_MEDIUM_QUALITY); });
}
void BM_ResampleSrcFastest(benchmark::State& state) {
  Measure(state, [](const std::vector<float>& in) { return RunLibsamplerate(in, SRC_SINC_FASTEST); });
}

BENCHMARK(BM_ResampleOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSrcBest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSrcMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSrcFastest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
