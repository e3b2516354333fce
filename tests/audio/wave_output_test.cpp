// What the listener gets: WaveOut streams played into the WAV file sink,
// measured in the written file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <latch>
#include <numbers>
#include <random>
#include <thread>

#include <unistd.h>

#include "audio/deck.h"
#include "audio/fixed_point.h"
#include "audio/wave_out.h"
#include "tests/audio/tone.h"
#include "tests/audio/wave_signal.h"

namespace {

using wave_test::Channel;

constexpr int kRate = 44100;
using audio::kBlockBytes;

struct Play {
  std::vector<int16_t> pcm;  // interleaved stereo
  float rate = 1.0f;
  uint32_t volume = WaveOut::kUnitVolume;
  int sourceRate = kRate;
  // Called before each block is written, with the block's index.
  std::function<void(WaveOut&, size_t)> beforeBlock;
};

// Plays every stream through its own WaveOut (16 x 2048 bytes, as a deck's
// main output) on device 0, a file sink rendering as fast as it is fed, and
// returns the file's samples.
std::vector<int16_t> PlayToFile(std::vector<Play> plays, int deviceRate = kRate) {
  const std::string path = testing::TempDir() + "wave_output_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(getpid()) + ".wav";
  {
    auto device = platform::MakeMixerDevice(platform::MakeFileSink(path, deviceRate, platform::FilePacing::Offline));
    EXPECT_NE(device, nullptr);
    platform::SetWaveOutput(0, device);
    std::vector<std::unique_ptr<WaveOut>> outs;
    for (const Play& p : plays) {
      outs.push_back(std::make_unique<WaveOut>());
      EXPECT_TRUE(outs.back()->Open(0, MakePcmFormat(2, p.sourceRate, 16), 16, kBlockBytes));
      outs.back()->SetVolume(p.volume);
      outs.back()->SetPlaybackRate(p.rate);
      outs.back()->Restart();
      outs.back()->Pause();  // held until every ring is full, so the streams start together
    }
    // Offline the mix runs far faster than real time: a producer thread that
    // started a millisecond late would otherwise start a second late.
    std::latch ringsFull(static_cast<std::ptrdiff_t>(plays.size()));
    std::vector<std::thread> producers;
    for (size_t i = 0; i < plays.size(); ++i) {
      producers.emplace_back([&out = *outs[i], &p = plays[i], &ringsFull] {
        const auto* bytes = reinterpret_cast<const uint8_t*>(p.pcm.data());
        const size_t total = p.pcm.size() * 2;
        size_t block = 0;
        bool counted = false;
        for (size_t at = 0; at < total; at += kBlockBytes, ++block) {
          if (block == 16) ringsFull.count_down(), counted = true;
          if (p.beforeBlock) p.beforeBlock(out, block);
          out.Write(bytes + at, static_cast<uint32_t>(std::min<size_t>(kBlockBytes, total - at)));
        }
        if (!counted) ringsFull.count_down();
        // A ring's worth of silence behind the data: once it is claimed, every
        // data buffer has been mixed, and the stream can go (closed below:
        // this thread may get here before the streams' restart).
        const std::vector<uint8_t> silence(kBlockBytes * 18);
        out.Write(silence.data(), static_cast<uint32_t>(silence.size()));
      });
    }
    ringsFull.wait();
    for (auto& out : outs) out->Restart();
    for (std::thread& t : producers) t.join();
    for (auto& out : outs) out->Close();
    outs.clear();
    platform::SetWaveOutput(0, nullptr);
  }
  std::vector<int16_t> pcm;
  int rate = 0;
  EXPECT_TRUE(wave_test::ReadStereoWav(path, &pcm, &rate));
  EXPECT_EQ(rate, deviceRate);
  std::filesystem::remove(path);
  return pcm;
}

Play TonePlay(double hz, int seconds, double amplitude, int sourceRate = kRate) {
  Play p;
  p.pcm = test_signal::Tone(hz, sourceRate, 2, sourceRate * seconds, amplitude);
  p.sourceRate = sourceRate;
  return p;
}

TEST(WaveOutput, ToneAtRate106ComesOutAt1060Hz) {
  Play p = TonePlay(1000, 3, 12000);
  p.rate = 1.06f;
  const std::vector<int16_t> out = PlayToFile({p});
  EXPECT_NEAR(wave_test::MeasureHz(Channel(out, 0, kRate / 2, kRate * 2), kRate), 1060.0, 1.0);
  EXPECT_NEAR(wave_test::MeasureHz(Channel(out, 1, kRate / 2, kRate * 2), kRate), 1060.0, 1.0);
}

TEST(WaveOutput, ToneKeepsItsPitchOnA48kHzDevice) {
  const std::vector<int16_t> out = PlayToFile({TonePlay(1000, 2, 12000)}, 48000);
  EXPECT_NEAR(wave_test::MeasureHz(Channel(out, 0, 24000, 48000), 48000), 1000.0, 0.5);
}

TEST(WaveOutput, VolumeWordHalvesGiveTheFaderLevels) {
  // The channel fader's levels at fader positions v, the right half set to
  // half the left.
  for (int v : {100, 70, 30, 1}) {
    const uint32_t left = Deck::VolumeWord(100, v) & 0xFFFF, right = left / 2;
    Play p = TonePlay(1000, 1, 20000);
    p.volume = right << 16 | left;
    const std::vector<int16_t> out = PlayToFile({p});
    const double in = wave_test::Rms(Channel(p.pcm, 0, 4000, 30000));
    EXPECT_NEAR(wave_test::Rms(Channel(out, 0, 4000, 30000)) / in, left / 65535.0, 0.002) << "fader " << v;
    EXPECT_NEAR(wave_test::Rms(Channel(out, 1, 4000, 30000)) / in, right / 65535.0, 0.002) << "fader " << v;
  }
}

TEST(WaveOutput, TwoStreamsAreMixed) {
  Play a = TonePlay(700, 2, 8000), b = TonePlay(1900, 2, 6000);
  b.rate = 0.9f;  // 1710 Hz
  const std::vector<int16_t> out = PlayToFile({a, b});
  const std::vector<double> middle = Channel(out, 0, kRate / 2, kRate / 2);
  EXPECT_NEAR(wave_test::AmplitudeAt(middle, 700, kRate), 8000, 80);
  EXPECT_NEAR(wave_test::AmplitudeAt(middle, 1900 * (WaveOut::RateToFixed(0.9f) / 65536.0), kRate), 6000, 60);
}

TEST(WaveOutput, NativeRateAtRateOneIsBitExact) {
  std::mt19937 random(11);
  Play p;
  p.pcm.resize(2 * kRate);
  for (int16_t& s : p.pcm) s = static_cast<int16_t>(random());
  p.pcm[0] = 32767, p.pcm[1] = -32768;  // the extremes pass untouched too
  const std::vector<int16_t> out = PlayToFile({p});
  ASSERT_GE(out.size(), p.pcm.size());
  EXPECT_TRUE(std::equal(p.pcm.begin(), p.pcm.end(), out.begin()));
}

TEST(WaveOutput, RateSweepFromHalfToDoubleHasNoDiscontinuity) {
  const double amplitude = 16000;
  Play p = TonePlay(1000, 4, amplitude);
  const size_t blocks = p.pcm.size() * 2 / kBlockBytes;
  p.rate = 0.5f;
  p.beforeBlock = [blocks](WaveOut& out, size_t block) { out.SetPlaybackRate(0.5f + 1.5f * block / blocks); };
  const std::vector<int16_t> out = PlayToFile({p});
  // A sine's second difference stays under A (2 pi f / fs)^2 at the highest
  // pitch reached; a click or a jump in position stands far above it.
  const double w = 2 * std::numbers::pi * 2000.0 / kRate;
  std::vector<double> x = Channel(out, 0);
  while (!x.empty() && x.back() == 0) x.pop_back();  // the silence behind the data
  ASSERT_GT(x.size(), static_cast<size_t>(kRate * 3));
  x.resize(x.size() - 300);  // where the data ends, the signal itself stops
  double worst = 0;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    worst = std::max(worst, std::fabs(x[i + 1] - 2 * x[i] + x[i - 1]));
  }
  EXPECT_LT(worst, amplitude * w * w * 1.02 + 3);
}

TEST(WaveOutput, FormatsTheDeviceCannotTakeFailTheOpen) {
  auto device = platform::MakeMixerDevice(platform::MakeNullSink(kRate));
  platform::SetWaveOutput(0, device);
  const WaveFormat bad[] = {MakePcmFormat(0, kRate, 16), MakePcmFormat(3, kRate, 16), MakePcmFormat(2, 0, 16),
                            MakePcmFormat(2, kRate, 8)};
  for (const WaveFormat& f : bad) {
    WaveOut out;
    EXPECT_FALSE(out.Open(0, f, 16, kBlockBytes)) << f.channels << " ch " << f.samplesPerSec << " Hz";
    EXPECT_FALSE(out.IsOpen());
  }
  platform::SetWaveOutput(0, nullptr);
}

}  // namespace
