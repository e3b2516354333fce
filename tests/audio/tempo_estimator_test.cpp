// The pre-gig tempo estimator over a corpus of generated tracks of known tempo:
// each within 0.05 BPM and in the octave 75 ... 180; then the formats it takes
// and the audio that has no tempo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "audio/track_tempo_estimator.h"
#include "tests/audio/tempo_corpus.h"

namespace {

constexpr double kToleranceBpm = 0.05;

class TempoCorpus : public testing::TestWithParam<tempo_corpus::Case> {};

TEST_P(TempoCorpus, FindsTheTempoWithinFiveHundredthsOnTheStatedOctave) {
  const tempo_corpus::Case& c = GetParam();
  const tempo_corpus::Track track = tempo_corpus::Render(c, 1);
  const double expected = c.expectedBpm > 0 ? c.expectedBpm : track.meanBpm;
  TrackTempoEstimator estimator;
  const TrackTempoEstimate e = estimator.Estimate(track.pcm.data(), track.pcm.size() / 2, 2, track.sampleRate);
  std::fprintf(stderr, "%-40s expected %8.3f found %8.3f confidence %.2f\n", c.name, expected, e.bpm, e.confidence);
  ASSERT_TRUE(e.found);
  EXPECT_NEAR(e.bpm, expected, kToleranceBpm);
  EXPECT_GE(e.bpm, TrackTempoEstimator::kMinBpm);
  EXPECT_LE(e.bpm, TrackTempoEstimator::kMaxBpm);
  EXPECT_GT(e.confidence, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Generated, TempoCorpus, testing::ValuesIn(tempo_corpus::Cases()),
                         [](const testing::TestParamInfo<tempo_corpus::Case>& p) { return p.param.name; });

std::vector<int16_t> ToMono(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
  return mono;
}

// Rates and channel counts a deck plays: the same groove is found in each.
TEST(TrackTempoEstimator, FindsTheTempoAtEveryRateAndInMono) {
  const tempo_corpus::Case c{"breakbeat", tempo_corpus::Groove::Breakbeat, 133.33, 133.33, 0, 0, 24};
  for (int rate : {8000, 22050, 32000, 48000, 96000}) {
    const tempo_corpus::Track track = tempo_corpus::Render(c, 7, rate);
    TrackTempoEstimator estimator;
    const TrackTempoEstimate stereo = estimator.Estimate(track.pcm.data(), track.pcm.size() / 2, 2, rate);
    EXPECT_TRUE(stereo.found) << rate;
    EXPECT_NEAR(stereo.bpm, c.expectedBpm, kToleranceBpm) << rate;
    const std::vector<int16_t> mono = ToMono(track.pcm);
    const TrackTempoEstimate m = estimator.Estimate(mono.data(), mono.size(), 1, rate);
    EXPECT_NEAR(m.bpm, c.expectedBpm, kToleranceBpm) << rate;
  }
}

// Noise, a held tone, silence, audio too short to hold enough beats, and
// formats it does not take: no tempo, no crash.
TEST(TrackTempoEstimator, FindsNoTempoWhereThereIsNone) {
  constexpr int kRate = 44100;
  std::vector<int16_t> noise(2 * 30 * kRate), tone(2 * 30 * kRate), silence(2 * 30 * kRate, 0);
  uint32_t seed = 1;
  for (size_t i = 0; i < noise.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220 * static_cast<double>(i / 2) / kRate));
  }
  TrackTempoEstimator estimator;
  struct {
    const char* what;
    const int16_t* pcm;
    size_t frames;
    int channels, rate;
  } cases[] = {
      {"white noise", noise.data(), noise.size() / 2, 2, kRate},
      {"a held tone", tone.data(), tone.size() / 2, 2, kRate},
      {"silence", silence.data(), silence.size() / 2, 2, kRate},
      {"5 s", noise.data(), 5 * kRate, 2, kRate},
      {"no samples", noise.data(), 0, 2, kRate},
      {"null", nullptr, 1000, 2, kRate},
      {"three channels", noise.data(), noise.size() / 3, 3, kRate},
      {"a rate of 0", noise.data(), noise.size() / 2, 2, 0},
      {"a rate of 1 MHz", noise.data(), noise.size() / 2, 2, 1000000},
  };
  for (const auto& c : cases) {
    const TrackTempoEstimate e = estimator.Estimate(c.pcm, c.frames, c.channels, c.rate);
    EXPECT_FALSE(e.found) << c.what << ": " << e.bpm << " BPM, confidence " << e.confidence;
  }
  // The click track after them is still found: nothing of them stays behind.
  const tempo_corpus::Track track = tempo_corpus::Render(tempo_corpus::Cases().front(), 3);
  const TrackTempoEstimate e = estimator.Estimate(track.pcm.data(), track.pcm.size() / 2, 2, track.sampleRate);
  EXPECT_NEAR(e.bpm, tempo_corpus::Cases().front().expectedBpm, kToleranceBpm);
}

}  // namespace
