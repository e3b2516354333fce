#include "audio/time_stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp_signals.h"

using dsp_test::Bytes;
using dsp_test::Noise;

namespace {

constexpr uint32_t kBlock = 2048;

// Feeds `input` in blocks of `blockBytes` and returns every output sample in order.
std::vector<int16_t> Stretch(TimeStretcher& ts, const std::vector<int16_t>& input, int channels,
                             uint32_t blockBytes = kBlock, std::vector<uint32_t>* perCall = nullptr) {
  std::vector<int16_t> out;
  auto buffer = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
  const uint32_t total = static_cast<uint32_t>(input.size() * 2);
  for (uint32_t at = 0; at < total; at += blockBytes) {
    const uint32_t n = std::min(blockBytes, total - at);
    const uint32_t got = ts.Process(channels, 16, Bytes(input) + at, n, buffer.get());
    if (perCall) perCall->push_back(got);
    const auto s = dsp_test::AsSamples(buffer.get(), got);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

TEST(TimeStretcherTest, SetRatioAcceptsOnlyItsRange) {
  struct Case {
    float ratio;
    int32_t inputHop;
  } cases[] = {
      {0.25f, 1792}, {5.5f, 1792},  {NAN, 1792},  {-1.0f, 1792},  // refused: ratio 1.0 stays
      {5.0f, 358},   {1.05f, 1706}, {0.5f, 3584}, {0.2501f, 7165},
  };
  for (const Case& c : cases) {
    TimeStretcher ts;
    ts.SetRatio(c.ratio);
    EXPECT_EQ(ts.InputHopFrames(), c.inputHop) << "ratio " << c.ratio;
  }
}

TEST(TimeStretcherTest, NothingComesOutUntilOneSequenceAndItsSearchRangeAreIn) {
  struct Case {
    int channels;
    size_t silentCalls;  // 2048-byte calls returning nothing: 3072 frames needed
  } cases[] = {{2, 5}, {1, 2}};
  for (const Case& c : cases) {
    TimeStretcher ts;
    std::vector<uint32_t> perCall;
    Stretch(ts, Noise(3072 * c.channels + 1024), c.channels, kBlock, &perCall);
    ASSERT_GT(perCall.size(), c.silentCalls);
    for (size_t i = 0; i < c.silentCalls; ++i) EXPECT_EQ(perCall[i], 0u) << "call " << i;
    EXPECT_EQ(perCall[c.silentCalls], 1792u * 2 * c.channels) << c.channels << " channels";
  }
}

TEST(TimeStretcherTest, AtRatioOneTheOutputIsTheInputSampleForSample) {
  for (int channels : {1, 2}) {
    TimeStretcher ts;
    const auto input = Noise(44100 * 3 * channels, 7);  // three seconds
    const auto out = Stretch(ts, input, channels);
    ASSERT_GT(out.size(), input.size() - 4096 * channels);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], input[i]) << "sample " << i << ", " << channels << " channels";
    }
  }
}

// With the first channel silent every search finds nothing and picks shift 0,
// which never continues the previous sequence; a taken prediction always does.
// The second channel is a ramp, so a sequence that continues exactly shows as
// +1 steps straight through its cross-fade.
TEST(TimeStretcherTest, SteadyRatioTakesThePredictedShiftWhileItFitsTheWindow) {
  struct Case {
    float ratio;
    int period;  // sequences from one search to the next: the prediction walks out of the window
  } cases[] = {{1.05f, 6}, {0.95f, 6}, {1.25f, 2}, {2.0f, 1}};
  for (const Case& c : cases) {
    const size_t frames = 44100 * 4;
    std::vector<int16_t> input(frames * 2);
    for (size_t f = 0; f < frames; ++f) input[2 * f + 1] = static_cast<int16_t>(f % 30000);
    TimeStretcher ts;
    ts.SetRatio(c.ratio);
    const auto out = Stretch(ts, input, 2);
    const size_t outFrames = out.size() / 2;
    int checked = 0;
    for (size_t m = 1; (m + 1) * 1792 < outFrames; ++m) {
      bool continuous = true;
      for (size_t t = m * 1792 - 1; t < m * 1792 + 256; ++t) {
        const int step = (out[2 * (t + 1) + 1] - out[2 * t + 1] + 30000) % 30000;
        continuous = continuous && step == 1;
      }
      // The first loop sequence takes shift 0 without a search; searches follow every period.
      const bool searched = (m - 1) % c.period == 0;
      EXPECT_EQ(continuous, !searched) << "ratio " << c.ratio << ", sequence " << m;
      ++checked;
    }
    EXPECT_GT(checked, 50);
  }
}

TEST(TimeStretcherTest, OutputLengthFollowsTheRatioOverALongRun) {
  for (float ratio : {0.5f, 0.8f, 0.95f, 1.05f, 1.5f, 2.0f, 5.0f}) {
    TimeStretcher ts;
    ts.SetRatio(ratio);
    const size_t inFrames = 44100 * 10;
    const auto out = Stretch(ts, Noise(inFrames * 2, 3), 2);
    const double outFrames = out.size() / 2.0;
    // Up to need = max(hop, 3072) frames wait in the input for the next sequence.
    const double buffered = std::max(ts.InputHopFrames(), 3072);
    const double expected = (inFrames - buffered) * 1792.0 / ts.InputHopFrames() + 1792;
    EXPECT_NEAR(outFrames, expected, 2048) << "ratio " << ratio;
    EXPECT_NEAR(outFrames / inFrames, ratio, 0.02 * ratio + 0.01) << "ratio " << ratio;
  }
}

TEST(TimeStretcherTest, ForeignFormatsProduceNothingAndAFormatChangeStartsOver) {
  TimeStretcher ts;
  auto buffer = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
  const auto noise = Noise(8192);
  for (int bits : {8, 24, 32}) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ts.Process(2, bits, Bytes(noise), kBlock, buffer.get()), 0u);
  }
  EXPECT_EQ(ts.Process(3, 16, Bytes(noise), kBlock, buffer.get()), 0u);

  // Five stereo blocks are buffered; switching to mono drops them, so mono
  // needs its own three blocks before the first sequence comes out.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ts.Process(2, 16, Bytes(noise), kBlock, buffer.get()), 0u);
  EXPECT_EQ(ts.Process(1, 16, Bytes(noise), kBlock, buffer.get()), 0u);
  EXPECT_EQ(ts.Process(1, 16, Bytes(noise), kBlock, buffer.get()), 0u);
  EXPECT_EQ(ts.Process(1, 16, Bytes(noise), kBlock, buffer.get()), 1792u * 2);
}

}  // namespace
