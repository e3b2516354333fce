// Flanger: a short swept delay mixed with the dry signal, the delay swinging
// in a triangle between 0.5 ms and 0.5 ms + depth, one sweep per beat once the
// track's tempo is known. The right channel's sweep runs a quarter cycle ahead.
//
// Units: delays in milliseconds for settings and in samples in the table;
// gains Q14 in the per-sample path; speed in Hz (sweeps per second).
// Thread: Process on the deck's playback thread; SetAmount, SetSpeed and
// SetDepth from the UI thread while Process may run — every value they change
// is a single word read once per use, and a rewritten sweep table only swaps
// one valid delay for another. Start and Free allocate and must not overlap
// Process. Process allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class Flanger {
 public:
  static constexpr int kDelayBufEntries = 1024;  // per channel; 4.5 ms fits up to 227 kHz
  static constexpr int kLfoEntries = 176400;     // 4 s at 44.1 kHz: the slowest sweep (15 BPM)
  static constexpr double kMaxDepthMs = 4.0;     // the ring is sized for this depth

  Flanger() { Init(1.0); }
  Flanger(const Flanger&) = delete;
  Flanger& operator=(const Flanger&) = delete;

  // Back to the construction values: 0.5 ms minimum delay, 2 ms depth, no
  // feedback, wet gain 0.71, triangle sweep at `speedHz`.
  void Init(double speedHz);
  // Allocates the delay lines and the sweep table. Returns: false (and stays
  // inactive, passing audio through) for more than two channels or a rate
  // whose delays do not fit the delay line.
  bool Start(int sampleRate, int channels);
  // Feedback and wet gain = percent / 100 (clamped 0..99, so the loop stays
  // stable), dry gain 1 / (1 + wet).
  void SetAmount(int percent);
  // One sweep per 1/hz seconds. A sweep longer than the table holds (slower
  // than sampleRate / 176400 Hz, or hz <= 0 while no tempo is known) runs at
  // the slowest sweep the table holds instead.
  void SetSpeed(double hz, int sampleRate);
  // Sweep depth in ms above the 0.5 ms minimum, clamped 0..4.
  void SetDepth(double depthMs);
  // Pre: in and out hold `bytes` (they may be the same buffer). Channels 1 or
  // 2; anything else, or a flanger not started, copies in to out.
  void Process(int channels, const uint8_t* in, uint8_t* out, uint32_t bytes);
  // Frees the delay lines and the table and zeroes the state.
  void Free(int channels);

  bool Started() const { return started_; }
  int32_t FeedbackQ14() const { return feedbackFixed_.load(std::memory_order_relaxed); }
  int32_t DelayGainQ14() const { return delayGainFixed_.load(std::memory_order_relaxed); }
  int32_t InGainQ14() const { return inGainFixed_.load(std::memory_order_relaxed); }
  int32_t LfoLength() const { return lfoLength_.load(std::memory_order_relaxed); }
  // Returns: the delay in samples at sweep position t (0 when not started).
  int32_t LfoEntry(int32_t t) const;

 private:
  void UpdateFixedGains();
  void FillTable();
  int32_t SweepLength(double hz, int sampleRate) const;

  double delayMinMs_ = 0.5;
  double delayDepthMs_ = 2.0;
  double feedbackGain_ = 0.0;
  double delayGain_ = 0.71;
  double speedHz_ = 1.0;
  double channelPhase_ = 0.25;  // fraction of a sweep the right channel leads
  double inGain_ = 1.0;
  std::unique_ptr<int32_t[]> delayBuf_[2];
  int32_t delayBufLength_ = 0;
  int32_t delayBufPos_ = 0;
  int32_t delayLast_[2] = {};
  std::unique_ptr<std::atomic<int16_t>[]> lfo_;
  std::atomic<int32_t> lfoLength_{1};
  int32_t lfoPos_ = 0;
  int sampleRate_ = 0;
  bool started_ = false;
  std::atomic<int32_t> feedbackFixed_{0}, delayGainFixed_{0}, inGainFixed_{0}, channelPhaseFixed_{0};
};
