// PeakStore: the peak series of the track on one deck and the tempo found in it.
//
// The track's decoder thread appends two peak values per decoded 2048-byte block;
// once 2000 values exist, and then every 600 more, a beat-period estimate runs over
// the newest 600 values, and after 5000 values the six estimates are settled into
// the final tempo and the main loop is told (WM_TEMPO_READY). The waveform view
// draws the stored values and the console reads the tempo and asks NextBeat.
//
// Thread: AddPeaks, SetDecodeDone and SetDurationMs on the decoder thread; Reset and
// the setters before decoding starts (UI thread, no decoder running); the getters,
// SetKnownTempo and NextBeat from any thread. Values below peakCount() never change
// until Reset.
// Units: peak values are 0 ... 32767; times in milliseconds; periods in peak values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/tempo_analysis.h"
#include "common/messages.h"

class PeakStore {
 public:
  static constexpr uint32_t kCapacity = 0x40000;  // 262144 values: 25 min of 44.1 kHz stereo
  // (1024 / 2 channels) * 1000 / 44100 Hz, until a track tells its own.
  static constexpr float kDefaultMsPerBlock = 11.609978f;

  PeakStore();  // allocates the store once; it is re-used by every track

  // Clears the values, the estimates and the done flags for a new track. The tempo
  // and beat length stay until the next estimate or SetKnownTempo.
  void Reset();
  void SetDeckIndex(int deckIndex) { deckIndex_ = deckIndex; }
  void SetPoster(MessagePoster* poster) { poster_ = poster; }
  // Pre: msPerBlock > 0. Post: the onset filter is configured for the new rate.
  void SetBlockTime(float msPerBlock);

  // Appends values (a block's two) and runs the estimate that is due, if any.
  // Values beyond the capacity are dropped.
  void AddPeaks(const int16_t* values, int count);
  void SetDecodeDone() { decodeDone_.store(true, std::memory_order_release); }
  void SetDurationMs(uint32_t ms) { durationMs_.store(ms, std::memory_order_relaxed); }

  // The console knows this track's tempo already: no estimate runs any more and no
  // later estimate overwrites it; the beat length and period follow it. The
  // caller posts WM_TEMPO_READY itself.
  void SetKnownTempo(float bpm);

  // Returns: the time of the strongest beat within one beat period from `ms`.
  int32_t NextBeat(int32_t ms) const;

  // Returns: the number of values stored; values()[0 ... peakCount() - 1] are readable.
  uint32_t peakCount() const { return peakCount_.load(std::memory_order_acquire); }
  const int16_t* values() const { return peaks_.get(); }
  float msPerBlock() const { return msPerBlock_; }
  int pointsPerSecond() const { return pointsPerSecond_; }
  bool decodeDone() const { return decodeDone_.load(std::memory_order_acquire); }
  uint32_t durationMs() const { return durationMs_.load(std::memory_order_relaxed); }

  float bpm() const { return bpm_.load(std::memory_order_acquire); }  // 0: none yet
  int32_t beatLengthMs() const { return beatLengthMs_.load(std::memory_order_acquire); }
  int beatPoints() const { return beatPoints_.load(std::memory_order_acquire); }
  bool analysisDone() const { return analysisDone_.load(std::memory_order_acquire); }
  // Returns: the estimates so far (0 where none ran or the window was silent) and
  // how many of the six have run.
  std::array<float, tempo::kEstimateCount> estimates() const;
  int estimatesRun() const;

 private:
  // Returns: the estimate (0 ... 5) due with `stored` values, or -1.
  int DueEstimate(uint32_t stored) const;
  void RunEstimate(uint32_t end, int slot);

  std::unique_ptr<int16_t[]> peaks_;
  std::atomic<uint32_t> peakCount_{0};
  std::atomic<bool> decodeDone_{false};
  std::atomic<uint32_t> durationMs_{0};
  int deckIndex_ = 0;
  MessagePoster* poster_ = nullptr;
  float msPerBlock_ = kDefaultMsPerBlock;
  int pointsPerSecond_ = 0;

  std::atomic<float> bpm_{0};
  std::atomic<int32_t> beatLengthMs_{500};
  std::atomic<int> beatPoints_{60};
  std::atomic<bool> analysisDone_{false};

  // Serialises the writers of the results and the filter state (decoder thread and
  // SetKnownTempo / NextBeat on the UI thread); never held during an estimate.
  mutable std::mutex lock_;
  tempo::OnsetFilter onset_;  // carried from window to window
  std::array<float, tempo::kEstimateCount> estimates_{};
  std::array<bool, tempo::kEstimateCount> estimateRun_{};

  tempo::BeatPeriodEstimator estimator_;  // decoder thread only
};

// The two peak values of one decoded block: per half block, 1.5 times the mean
// magnitude of each frame's first sample, clamped to 32767.
// Pre: pcm holds `bytes` of 16-bit little-endian interleaved PCM; blockAlign >= 2.
// Returns: false (no values) for a block of 128 bytes or less, the tail of a file.
bool MakeBlockPeaks(const uint8_t* pcm, uint32_t bytes, int blockAlign, int16_t out[2]);
