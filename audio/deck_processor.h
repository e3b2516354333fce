// DeckProcessor: the per-deck signal chain after the track — key-lock time
// stretching, the graphic equaliser (gain knob as its pre-amplifier, tone
// knobs or the filter effect as its band gains) and the three kill filters.
// While the deck scratches, blocks pass through untouched.
//
// Thread: Process on the deck's playback thread; the setters on the UI thread
// (the band setters keep their last values here, for that one writer). Process
// takes no lock: the kill switches are atomic words (a switch asks Process to
// clear its filters), and the equaliser copies its settings word by word.
// Process allocates nothing; its two working buffers are sized at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/graphic_eq.h"
#include "audio/kill_filter.h"
#include "audio/time_stretcher.h"

struct PcmBlock {
  const uint8_t* data;
  uint32_t bytes;
};

class DeckProcessor {
 public:
  static constexpr uint32_t kWorkBytes = TimeStretcher::kBufferBytes;
  static constexpr int kPreampBand = -1;
  static constexpr int kGainBands = 32;  // bands -1..31 are accepted by SetBandGain

  // Pre: sampleRate > 0. A channel count other than 1 or 2 makes every block
  // pass through (the engine plays 16-bit mono or stereo only).
  DeckProcessor(int sampleRate, int channels);
  DeckProcessor(const DeckProcessor&) = delete;
  DeckProcessor& operator=(const DeckProcessor&) = delete;

  // Runs one block through the whole chain, the stretcher included. Returns:
  // the processed audio, valid until the next call; 0 bytes while the
  // stretcher is still filling. Blocks of a format other than the processor's
  // own 16-bit mono or stereo, and every block while scratching, come back
  // unchanged. (Tools and tests; a deck plays through the calls below.)
  PcmBlock Process(int channels, int bitsPerSample, int sampleRate, const uint8_t* in, uint32_t inBytes);

  // A deck's just-in-time path. Without key lock a block goes through the
  // equaliser and the kills at once (Finish): what the DJ does is heard as
  // soon as the block is. With key lock the stretcher is fed (Stretch) and its
  // output leaves a block at a time (TakeStretched), each through the
  // equaliser and the kills as it leaves; a jump restarts the stretcher
  // (RestartStretch) so the new place is heard at once, without the old
  // place's sequence. Thread: the deck's playback thread.
  PcmBlock Finish(const uint8_t* in, uint32_t inBytes);
  void Stretch(int channels, int bitsPerSample, const uint8_t* in, uint32_t inBytes);
  uint32_t StretchedBytes() const { return stretchedBytes_; }
  PcmBlock TakeStretched(uint32_t maxBytes);
  void RestartStretch();
  // Input bytes the stretcher holds beyond the output taken so far (with
  // nothing stretched left to take): where direct play goes on from.
  uint32_t StretchInputAhead() const { return stretcher_.InputBytesAfterTail(); }
  // The deck's key lock, from the UI thread; the playback thread takes the
  // stretched path while it is on.
  void SetKeyLock(bool on) { keyLock_.store(on, std::memory_order_relaxed); }
  bool KeyLock() const { return keyLock_.load(std::memory_order_relaxed); }
  bool Scratching() const { return scratchPassThrough_.load(std::memory_order_relaxed); }
  // While scratching blocks pass through untouched at the wheel's rate.
  void TakeScratchRate() {
    scratchRate_.store(scratchTarget_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  // band -1 is the pre-amplifier (applied at once); 0..31 a band, skipped when
  // within 0.0001 dB of its last value; other bands are ignored. Both channels.
  void SetBandGain(float dB, int band);
  float BandGainDb(int band) const;

  // Gain knob -100..100 (clamped): -100 mutes (-100 dB), below 0 0.6 dB per
  // step, above 0 0.036 dB per step (+3.6 dB at 100). Returns: the clamped value.
  int32_t SetTrim(int32_t trim);
  // Tone knobs -100..100: bands 0-4 follow low, 5-9 mid, 10-14 high; +6 dB at
  // 100, -12 dB at -100; a knob fully down (below -99) also switches its kill.
  void ApplyEq(float eqLow, float eqMid, float eqHigh);

  // Each switch clears the state of its filters when it changes.
  void SetHighKill(bool on);
  void SetMidKill(bool on);
  void SetLowKill(bool on);

  // The track's filter effect: while on, the equaliser sounds only `band` at
  // `dB` (and adds no dry signal); the tone bands are kept for when it is off.
  void SetFilterEffectOn(bool on) { eq_.SetFilterOn(on); }
  void SetFilterBand(int band, float dB) { eq_.SetFilterBand(band, dB); }
  void SetScratching(bool on) { scratchPassThrough_.store(on, std::memory_order_relaxed); }
  // Clamped to 0.01..16.0; taken over as the scratch rate by the next block.
  void SetScratchTarget(float speed);
  float ScratchRate() const { return scratchRate_.load(std::memory_order_relaxed); }
  float scratchTarget() const { return scratchTarget_.load(std::memory_order_relaxed); }

  bool highKill() const { return highKill_.load(std::memory_order_relaxed); }
  bool midKill() const { return midKill_.load(std::memory_order_relaxed); }
  bool lowKill() const { return lowKill_.load(std::memory_order_relaxed); }

  TimeStretcher& stretcher() { return stretcher_; }
  const GraphicEq& eq() const { return eq_; }

 private:
  enum KillBit : uint32_t { kHighBit = 1, kMidBit = 2, kLowBit = 4 };
  // Turns a switch and, when it changed, asks Process to clear its filters.
  void SetKill(std::atomic<bool>& kill, KillBit bit, bool on);
  // The equaliser and the kills over bufferA_'s first n bytes. Returns: the result.
  PcmBlock ShapeTone(uint32_t n);
  void RunKills(uint32_t bytes, PcmBlock& result);

  TimeStretcher stretcher_;
  std::unique_ptr<uint8_t[]> bufferA_;  // receives the stretched block
  // The stretcher's output not yet taken: at most two of its sequences.
  std::unique_ptr<uint8_t[]> stretched_;
  uint32_t stretchedBytes_ = 0;
  std::atomic<bool> keyLock_{false};
  std::unique_ptr<uint8_t[]> bufferB_;  // mid-kill result
  std::atomic<bool> highKill_{false}, midKill_{false}, lowKill_{false};
  std::atomic<uint32_t> killClears_{0};  // KillBits of filters Process must clear first
  float bandGains_[kGainBands] = {};
  KillLowPass highCut_;   // 2500 Hz low-pass: high kill
  KillHighPass lowCut_;   // 600 Hz high-pass: low kill
  KillLowPass midLow_;    // 250 Hz low-pass: mid kill, lower half
  KillHighPass midHigh_;  // 6000 Hz high-pass: mid kill, upper half
  const int sampleRate_;
  const int channels_;
  GraphicEq eq_;
  std::atomic<bool> scratchPassThrough_{false};
  std::atomic<float> scratchRate_{1.0f};
  std::atomic<float> scratchTarget_{1.0f};
};
