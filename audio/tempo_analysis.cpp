#include "audio/tempo_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/round.h"

namespace tempo {
namespace {

constexpr double kOnsetCutoffHz = 8.0;  // beats are slower than 8 per second
constexpr double kOnsetGain = 4.0;      // lifts the small differences of a smoothed series
constexpr double kSampleLimit = 32767.0;
constexpr float kAgreeBpm = 0.1f;  // estimates this close count as the same tempo

double Clamp(double v) { return std::clamp(v, -kSampleLimit, kSampleLimit); }

}  // namespace

void OnsetFilter::Configure(int valuesPerSecond) {
  a = std::exp(-2.0 * std::numbers::pi * kOnsetCutoffHz / valuesPerSecond);
  oneMinusA = 1.0 - a;
  y = 0;
  d = 0;
}

int32_t OnsetFilter::Step(int32_t v) {
  const double smoothed = Clamp(v * oneMinusA + a * y);
  d = smoothed > y ? Clamp((smoothed - y) * kOnsetGain) : 0.0;
  y = smoothed;
  return static_cast<int32_t>(d);  // truncation toward zero
}

float BpmFromPeriod(int period) {
  return static_cast<float>(RoundToInt(static_cast<float>(kValuesPerMinute / period)));
}

int32_t BeatLengthMsFromPeriod(int period) {
  // The long-standing constant; it differs from kMsPerValue in the ninth digit.
  return static_cast<int32_t>(period * 5.80498865);
}

int BeatPeriodEstimator::Estimate(const int16_t* values, OnsetFilter& filter) {
  int64_t sum = 0;
  int32_t largest = 0;
  for (int i = 0; i < kWindowValues; ++i) {
    onset_[i] = filter.Step(values[i]);
    sum += onset_[i];
    largest = std::max(largest, onset_[i]);
  }
  const int32_t mean = static_cast<int32_t>(sum / kWindowValues);
  const int32_t threshold = (largest + mean) / 2;

  int candidateCount = 0;
  for (int t = 0; t < kWindowValues; ++t) {
    if (onset_[t] > threshold) candidates_[candidateCount++] = static_cast<int16_t>(t);
  }
  if (candidateCount == 0) return 0;

  // Score of (P, t): the candidate's own value plus the comb through t in both
  // directions; e[t] itself is in both combs. The first strictly better pair wins,
  // so ties keep the shorter period.
  int bestPeriod = 0;
  int64_t bestScore = -1;
  for (int period = kMinPeriod; period <= kMaxPeriod; ++period) {
    for (int c = 0; c < candidateCount; ++c) {
      const int t = candidates_[c];
      int64_t score = onset_[t];
      const int ahead = (kWindowValues - t) / period;
      for (int k = 0; k < ahead; ++k) score += onset_[t + k * period];
      const int behind = t / period;
      for (int k = 0; k < behind; ++k) score += onset_[t - k * period];
      if (score > bestScore) {
        bestScore = score;
        bestPeriod = period;
      }
    }
  }
  return bestPeriod;
}

float ConsolidateEstimates(const std::array<float, kEstimateCount>& estimates) {
  std::array<int, kEstimateCount> votes{};
  int valid = 0;
  int mostVotes = 0;
  for (int i = 0; i < kEstimateCount; ++i) {
    if (estimates[i] == 0) continue;
    ++valid;
    for (int j = 0; j < kEstimateCount; ++j) {
      if (j != i && estimates[j] != 0 && std::fabs(estimates[i] - estimates[j]) <= kAgreeBpm) {
        ++votes[i];
      }
    }
    mostVotes = std::max(mostVotes, votes[i]);
  }
  if (valid == 0) return 0;

  if (mostVotes > 0) {
    float chosen = 0;
    for (int i = 0; i < kEstimateCount; ++i) {
      if (estimates[i] != 0 && votes[i] == mostVotes && (chosen == 0 || estimates[i] <= chosen)) {
        chosen = estimates[i];
      }
    }
    return chosen;
  }

  float sum = 0;
  for (float e : estimates) sum += e;
  // For six valid entries this is the sum times 0.16666667f, bit for bit.
  const float mean = sum * (1.0f / static_cast<float>(valid));
  float chosen = 0;
  float bestDistance = 0;
  for (float e : estimates) {
    if (e == 0) continue;
    const float distance = std::fabs(e - mean);
    if (chosen == 0 || distance < bestDistance) {
      chosen = e;
      bestDistance = distance;
    }
  }
  return chosen;
}

}  // namespace tempo
