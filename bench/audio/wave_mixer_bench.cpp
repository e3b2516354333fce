// The wave mixer's cost as a multiple of real time: how many seconds of a
// console's main output one core mixes per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/wave_device.h"

namespace {

using platform::AudioRenderer;

// A sink the benchmark drives directly.
class DrivenSink : public platform::AudioSink {
 public:
  DrivenSink(int rate, AudioRenderer** renderer) : rate_(rate), renderer_(renderer) {}
  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return platform::kSinkPeriodFrames; }
  bool Start(AudioRenderer* r) override { return *renderer_ = r, true; }
  void Stop() override {}

 private:
  int rate_;
  AudioRenderer** renderer_;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One stream fed from a pool of buffers: the benchmark thread requeues
// whatever the device has reported done, so the stream never runs dry.
struct Feeder {
  static constexpr int kBuffers = 48;
  static constexpr int kFrames = 2048;
  std::unique_ptr<platform::WaveStream> stream;
  std::vector<std::vector<int16_t>> pool;
  std::atomic<int> done{0};
  int next = 0;

  static void Done(void* self, const uint8_t*) { static_cast<Feeder*>(self)->done.fetch_add(1); }

  Feeder(platform::WaveOutput& device, int sourceRate, double hz, double rate) : pool(kBuffers) {
    stream = device.OpenStream({2, sourceRate, 16}, kBuffers, &Feeder::Done, this);
    stream->SetRate(static_cast<uint32_t>(rate * 65536));
    stream->SetVolume(0x40004000);
    for (int b = 0; b < kBuffers; ++b) {
      pool[b].resize(2 * kFrames);
      for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(b * kFrames + i) / sourceRate;
        pool[b][2 * i] = pool[b][2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * t));
      }
      Queue();
    }
  }
  void Queue() {
    stream->Queue(reinterpret_cast<const uint8_t*>(pool[next].data()), kFrames * 4);
    next = (next + 1) % kBuffers;
  }
  void Refill() {
    for (int n = done.exchange(0); n > 0; --n) Queue();
  }
};

// Two decks off their native pitch and twelve sample slots at rate 1, on a
// device at `deviceRate`.
void MixConsole(benchmark::State& state, int deviceRate) {
  AudioRenderer* renderer = nullptr;
  auto device = platform::MakeMixerDevice(std::make_unique<DrivenSink>(deviceRate, &renderer));
  std::vector<std::unique_ptr<Feeder>> feeders;
  feeders.push_back(std::make_unique<Feeder>(*device, 44100, 440, 1.034));
  feeders.push_back(std::make_unique<Feeder>(*device, 44100, 660, 0.951));
  for (int i = 0; i < 12; ++i) feeders.push_back(std::make_unique<Feeder>(*device, 44100, 200 + 50 * i, 1.0));
  std::vector<int16_t> out(2 * platform::kSinkPeriodFrames);
  constexpr int kPeriods = 64;
  const double t0 = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int p = 0; p < kPeriods; ++p) {
      renderer->Render(out.data(), platform::kSinkPeriodFrames);
      if (p % 8 == 0) {
        for (auto& f : feeders) f->Refill();
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of output mixed per second of this thread's CPU time: the
  // real-time factor on one core.
  const double audioSeconds =
      static_cast<double>(state.iterations()) * kPeriods * platform::kSinkPeriodFrames / deviceRate;
  state.counters["x_realtime"] = audioSeconds / (ThreadCpuSeconds() - t0);
  feeders.clear();
}

void BM_MixTwoDecksTwelveSamples44k(benchmark::State& state) { MixConsole(state, 44100); }
// On a 48 kHz device every stream is resampled, the sample slots too.
void BM_MixTwoDecksTwelveSamples48k(benchmark::State& state) { MixConsole(state, 48000); }

BENCHMARK(BM_MixTwoDecksTwelveSamples44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixTwoDecksTwelveSamples48k)->Unit(benchmark::kMillisecond);

}  // namespace
