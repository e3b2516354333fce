#include "platform/wave_resampler.h"
#include "tests/audio/tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using platform::FrameSource;
using platform::WaveResampler;

constexpr int kRate = 44100;

// A mono signal on both channels, handed out up to `limit` frames.
class VectorSource : public FrameSource {
 public:
  explicit VectorSource(std::vector<float> samples) : samples_(std::move(samples)), limit_(samples_.size()) {}
  int Pull(float* left, float* right, int maxFrames) override {
    const int n = static_cast<int>(std::min<size_t>(maxFrames, limit_ - at_));
    for (int i = 0; i < n; ++i) left[i] = right[i] = samples_[at_ + i];
    at_ += n;
    return n;
  }
  void Limit(size_t frames) { limit_ = std::min(frames, samples_.size()); }

 private:
  std::vector<float> samples_;
  size_t limit_;
  size_t at_ = 0;
};

// Renders `frames` frames in periods of `period` at a step given per period.
template <class StepFn>
std::vector<float> Render(WaveResampler& r, FrameSource& source, int frames, int period, StepFn stepOf) {
  std::vector<float> left(frames), right(frames);
  for (int done = 0, p = 0; done < frames; ++p) {
    const int n = std::min(period, frames - done);
    const int got = r.Render(&left[done], &right[done], n, stepOf(p), source);
    if (got == 0) break;
    done += got;
  }
  return left;
}

// Residual of x after removing the best-fitting sine at `hz`, relative to its amplitude.
double ResidualAfterFit(const std::vector<float>& x, size_t from, size_t to, double hz) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; ++i) {
    const double s = std::sin(2 * std::numbers::pi * hz * i / kRate),
                 c = std::cos(2 * std::numbers::pi * hz * i / kRate);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double err = 0;
  for (size_t i = from; i < to; ++i) {
    const double fit =
        a * std::sin(2 * std::numbers::pi * hz * i / kRate) + b * std::cos(2 * std::numbers::pi * hz * i / kRate);
    err += (x[i] - fit) * (x[i] - fit);
  }
  return std::sqrt(err / (to - from)) / (std::hypot(a, b) / std::sqrt(2.0));
}

TEST(WaveResampler, UnitStepCopiesTheInputExactly) {
  std::mt19937 random(7);
  std::vector<float> noise(20000);
  for (float& v : noise) v = static_cast<float>(static_cast<int16_t>(random()));
  VectorSource source(noise);
  WaveResampler r;
  // Odd period sizes cross the ring and pull boundaries in many places.
  const std::vector<float> out = Render(r, source, 19000, 333, [](int) { return 1.0; });
  ASSERT_EQ(out.size(), 19000u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], noise[i]) << "frame " << i;
}

struct ToneCase {
  double step;
  double maxResidualDb;
};

class WaveResamplerTone : public testing::TestWithParam<ToneCase> {};

// A 1 kHz tone comes out at 1 kHz / step, and what is not that tone (images,
// aliases, interpolation error) stays far below it.
TEST_P(WaveResamplerTone, PlaysTheToneAtTheNewPitchCleanly) {
  const ToneCase c = GetParam();
  VectorSource source(test_signal::Tone<float>(1000, kRate, 1, static_cast<size_t>(kRate / 4 * (c.step + 1)), 16000));
  WaveResampler r;
  const std::vector<float> out = Render(r, source, kRate / 4, 256, [&](int) { return c.step; });
  const double residualDb = 20 * std::log10(ResidualAfterFit(out, 2000, out.size(), 1000 * c.step));
  EXPECT_LT(residualDb, c.maxResidualDb) << "step " << c.step;
}

INSTANTIATE_TEST_SUITE_P(Steps, WaveResamplerTone,
                         testing::Values(ToneCase{0.5, -95}, ToneCase{0.92, -95}, ToneCase{1.0 + 1.0 / 3, -95},
                                         ToneCase{1.08, -95}, ToneCase{1.5, -95}, ToneCase{3.0, -95},
                                         ToneCase{16.0, -95}));

TEST(WaveResampler, ToneAboveTheNewNyquistIsFilteredNotFoldedBack) {
  // 18 kHz at step 1.5 would play at 27 kHz; it must not alias to 17.1 kHz.
  VectorSource source(test_signal::Tone<float>(18000, kRate, 1, kRate * 3, 16000));
  WaveResampler r;
  const std::vector<float> out = Render(r, source, kRate, 256, [](int) { return 1.5; });
  double sum = 0;
  for (size_t i = 2000; i < out.size(); ++i) sum += out[i] * out[i];
  const double rms = std::sqrt(sum / (out.size() - 2000));
  EXPECT_LT(20 * std::log10(rms / (16000 / std::sqrt(2.0))), -70);
}

struct Schedule {
  const char* name;
  double (*stepOf)(int period);  // over 344 periods, two seconds
  double highestStep;
};

class WaveResamplerRateChange : public testing::TestWithParam<Schedule> {};

// A sine's second difference is at most A (2 pi f / fs)^2 at the highest
// pitch reached; a click or a jump in position stands far above it.
TEST_P(WaveResamplerRateChange, MakesNoStepBeyondTheSignalsOwn) {
  const Schedule c = GetParam();
  const double amplitude = 16000, hz = 1000;
  VectorSource source(test_signal::Tone<float>(hz, kRate, 1, kRate * 5, amplitude));
  WaveResampler r;
  const std::vector<float> out = Render(r, source, 344 * 256, 256, c.stepOf);
  const double w = 2 * std::numbers::pi * hz * c.highestStep / kRate;
  const double bound = amplitude * w * w * 1.02 + 2;
  double worst = 0;
  for (size_t i = 200; i + 1 < out.size(); ++i) {
    worst = std::max<double>(worst, std::fabs(out[i + 1] - 2 * out[i] + out[i - 1]));
  }
  EXPECT_LT(worst, bound) << c.name;
  EXPECT_GT(worst, bound * 0.4) << c.name;  // the measure does see the signal's own curvature
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, WaveResamplerRateChange,
    testing::Values(Schedule{"sweep 0.5 to 2", [](int p) { return 0.5 + 1.5 * p / 344; }, 2.0},
                    // Steady stretches (polyphase rows) between jumps (kernel per frame).
                    Schedule{"jumps", [](int p) { return p < 80    ? 1.0
                                                         : p < 160 ? 1.9
                                                         : p < 240 ? 0.6
                                                                   : 1.0; }, 1.9},
                    Schedule{"nudges", [](int p) { return (p / 20) % 2 ? 1.04 : 0.96; }, 1.04}));

TEST(WaveResampler, ReturnsToExactCopyAfterAPitchExcursion) {
  std::mt19937 random(3);
  std::vector<float> noise(kRate);
  for (float& v : noise) v = static_cast<float>(static_cast<int16_t>(random()));
  VectorSource source(noise);
  WaveResampler r;
  // 10 periods at 1.0, 7 at 1.0123, then 1.0 again.
  const std::vector<float> out =
      Render(r, source, 30 * 256, 256, [](int p) { return p >= 10 && p < 17 ? 1.0123 : 1.0; });
  EXPECT_EQ(r.Phase(), 0.0);
  // The last periods are whole input frames again, at some whole offset.
  const size_t probe = 28 * 256;
  const auto at = std::find(noise.begin(), noise.end(), out[probe]);
  ASSERT_NE(at, noise.end());
  const size_t offset = static_cast<size_t>(at - noise.begin()) - probe;
  for (size_t i = probe; i < out.size(); ++i) ASSERT_EQ(out[i], noise[i + offset]) << "frame " << i;
}

TEST(WaveResampler, WaitsWhenTheSourceRunsDryAndPlaysOnSeamlessly) {
  const std::vector<float> tone = test_signal::Tone<float>(440, kRate, 1, 20000, 10000);
  VectorSource whole(tone), starved(tone);
  WaveResampler a, b;
  const std::vector<float> expected = Render(a, whole, 10000, 256, [](int) { return 1.07; });
  starved.Limit(3000);
  std::vector<float> left(10000), right(10000);
  int done = 0;
  while (done < 10000) {
    const int got = b.Render(&left[done], &right[done], std::min(256, 10000 - done), 1.07, starved);
    done += got;
    if (got < 256 && done < 10000) starved.Limit(20000);  // the producer catches up
  }
  for (int i = 0; i < 10000; ++i) ASSERT_NEAR(left[i], expected[i], 0.05) << "frame " << i;
}

}  // namespace
