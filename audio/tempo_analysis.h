// Beat-period estimation over a series of block peaks.
//
// The decoder hands out two peak values per 2048-byte block (one per half block,
// 5.805 ms each for 44.1 kHz stereo). An onset filter turns rising loudness into
// positive pulses; the estimator then looks for the period, in peak values, whose
// comb of pulses scores highest. Periods and the tempo derived from them use the
// constants of 44.1 kHz stereo whatever the track's rate, which every stored tempo
// relies on.
//
// Thread: none of its own; the PeakStore calls it on the decoder thread and, for
// NextBeat, on the UI thread with its own filter copy and scratch arrays.
#pragma once

#include <array>
#include <cstdint>

namespace tempo {

constexpr int kWindowValues = 600;  // ~3.5 s of peaks per estimate
constexpr int kMinPeriod = 57;      // 181.3 BPM
constexpr int kMaxPeriod = 228;     // 45.3 BPM
constexpr int kEstimateCount = 6;   // five intermediate windows and the final one
// 44100 / 512 frames per block * 2 values per block = 172.265625 values per second.
constexpr double kValuesPerMinute = 172.265625 * 60.0;  // 10335.9375
constexpr double kMsPerValue = 1000.0 / 172.265625;     // 5.80498866

// A one-pole low-pass (cutoff 8 Hz) followed by a half-wave rectified difference:
// a value rising above its smoothed history gives a pulse, a falling one gives 0.
struct OnsetFilter {
  double a = 0;  // pole: exp(-2*pi*8 / valuesPerSecond)
  double oneMinusA = 1;
  double y = 0;  // last smoothed value
  double d = 0;  // last output

  // Pre: valuesPerSecond > 0. Post: state cleared.
  void Configure(int valuesPerSecond);
  // Returns: the onset value of v, 0 ... 32767.
  int32_t Step(int32_t v);
};

// Returns: the tempo of a period of P peak values, a whole number of BPM.
float BpmFromPeriod(int period);
// Returns: the duration of P peak values in whole milliseconds (truncated).
int32_t BeatLengthMsFromPeriod(int period);

// Finds the beat period of consecutive windows of peak values. Holds its working
// arrays so that a call allocates nothing; one instance per deck.
class BeatPeriodEstimator {
 public:
  // Runs `values` (kWindowValues of them) through `filter`, whose state carries
  // over from the previous window, and searches the periods kMinPeriod ... kMaxPeriod.
  // Returns: the best period, or 0 when no onset rose above the threshold (silence).
  int Estimate(const int16_t* values, OnsetFilter& filter);

 private:
  std::array<int32_t, kWindowValues> onset_{};
  std::array<int16_t, kWindowValues> candidates_{};  // indices t with onset above threshold
};

// Settles on one tempo out of the estimates; entries of 0 (silent windows) are
// ignored. Estimates within 0.1 BPM agree; the one with the most agreement wins
// (the smaller tempo on a tie). With no agreement at all, the one nearest the mean
// wins (the earlier on a tie).
// Returns: the chosen tempo, or 0 when every entry is 0.
float ConsolidateEstimates(const std::array<float, kEstimateCount>& estimates);

}  // namespace tempo
