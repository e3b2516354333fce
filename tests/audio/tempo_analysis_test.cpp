#include "audio/tempo_analysis.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tempo::kWindowValues;

// A window of peak values: `level` at every `period`-th value from `phase`, 0 between.
std::vector<int16_t> PulseWindow(int period, int phase, int16_t level) {
  std::vector<int16_t> w(kWindowValues, 0);
  for (int i = phase; i < kWindowValues; i += period) w[i] = level;
  return w;
}

tempo::OnsetFilter FilterAt172() {
  tempo::OnsetFilter f;
  f.Configure(172);
  return f;
}

TEST(TempoOnsetFilter, PulsesOnRisesOnlyAndCarriesItsState) {
  tempo::OnsetFilter f = FilterAt172();
  EXPECT_EQ(f.Step(0), 0);
  const int32_t rise = f.Step(10000);
  // One-pole step: (1 - a) * 10000 * 4 with a = exp(-2*pi*8/172) = 0.7466.
  EXPECT_NEAR(rise, 10135, 2);
  EXPECT_GT(f.Step(10000), 0);  // still climbing towards the level, smaller pulse
  EXPECT_LT(f.Step(10000), rise);
  EXPECT_EQ(f.Step(0), 0);  // a fall never pulses
  EXPECT_EQ(f.Step(0), 0);
  const double held = f.y;
  EXPECT_GT(held, 0);  // the smoothed history is kept for the next value
  tempo::OnsetFilter fresh = FilterAt172();
  EXPECT_EQ(fresh.Step(32767), 32767);  // a full-scale jump is clamped after the gain
}

TEST(TempoPeriod, TempoAndBeatLengthOfPeriods) {
  struct Case {
    int period;
    float bpm;
    int32_t beatMs;
    // clang-format off
  } cases[] = {
      {86, 120, 499},   // 120.185 rounds to 120
      {57, 181, 330},   // the fastest period searched
      {228, 45, 1323},  // the slowest
      {115, 90, 667},
      {81, 128, 470},   // 127.604
      {74, 140, 429},   // 139.675
      {60, 172, 348},   // 172.266
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(tempo::BpmFromPeriod(c.period), c.bpm) << c.period;
    EXPECT_EQ(tempo::BeatLengthMsFromPeriod(c.period), c.beatMs) << c.period;
  }
}

TEST(TempoEstimate, FindsThePeriodOfAPulseTrain) {
  struct Case {
    int period, phase;
  } cases[] = {{57, 0}, {60, 13}, {74, 5}, {86, 40}, {100, 99}, {113, 7}};
  for (const Case& c : cases) {
    tempo::BeatPeriodEstimator estimator;
    tempo::OnsetFilter filter = FilterAt172();
    const auto w = PulseWindow(c.period, c.phase, 12000);
    EXPECT_EQ(estimator.Estimate(w.data(), filter), c.period) << c.period << "/" << c.phase;
  }
}

TEST(TempoEstimate, ScoresTheWholeCombOnlyAboveTheThreshold) {
  // Strong pulses every 90 values plus weaker ones halfway between. The weak ones
  // stay below the threshold, so only the strong comb's candidates are scored,
  // and its period wins over the half period that the weak pulses fill.
  std::vector<int16_t> w = PulseWindow(90, 10, 20000);
  for (int i = 55; i < kWindowValues; i += 90) w[i] = 2000;
  tempo::BeatPeriodEstimator estimator;
  tempo::OnsetFilter filter = FilterAt172();
  EXPECT_EQ(estimator.Estimate(w.data(), filter), 90);
}

TEST(TempoEstimate, SilenceHasNoPeriodAndTheFilterCarriesOver) {
  tempo::BeatPeriodEstimator estimator;
  tempo::OnsetFilter filter = FilterAt172();
  const std::vector<int16_t> silence(kWindowValues, 0);
  EXPECT_EQ(estimator.Estimate(silence.data(), filter), 0);

  // A constant level gives one onset at its start; the next window of the same
  // level starts from the settled filter, sees no rise and finds no period.
  const std::vector<int16_t> level(kWindowValues, 8000);
  EXPECT_NE(estimator.Estimate(level.data(), filter), 0);
  EXPECT_NEAR(filter.y, 8000, 1);
  EXPECT_EQ(estimator.Estimate(level.data(), filter), 0);
}

TEST(TempoConsolidate, SettlesOnTheAgreedOrNearestTempo) {
  struct Case {
    std::array<float, 6> estimates;
    float settled;
    // clang-format off
  } cases[] = {
      {{120, 120, 120, 60, 121, 119}, 120},       // two agree with each 120
      {{130, 128, 128, 130, 70, 90}, 128},        // equal votes: the smaller tempo
      {{120, 120.05f, 90, 100, 110, 130}, 120},   // within 0.1 agrees
      {{120, 120.2f, 90, 100, 110, 130}, 110},    // 0.2 apart does not: mean 111.7
      {{100, 110, 120, 130, 140, 150}, 120},      // mean 125: 120 and 130 tie, the earlier
      {{150, 140, 130, 120, 110, 100}, 130},      // the same set reversed
      {{0, 0, 128, 0, 127, 0}, 128},              // silent windows left out; mean 127.5 tie
      {{0, 0, 0, 0, 0, 0}, 0},
      // clang-format on
      {{0, 0, 0, 0, 0, 99}, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tempo::ConsolidateEstimates(c.estimates), c.settled)
        << c.estimates[0] << "," << c.estimates[1] << "," << c.estimates[2] << "," << c.estimates[3] << ","
        << c.estimates[4] << "," << c.estimates[5];
  }
}

}  // namespace
