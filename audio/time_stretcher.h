// TimeStretcher: key-lock tempo change without pitch change, by synchronous
// overlap-add on 16-bit interleaved PCM (mono or stereo).
//
// The input is cut into sequences of 2048 frames taken every `inputHop` frames
// and laid down every 1792 frames of output; each new sequence is shifted by up
// to +-511 frames to where it best continues the previous one (searched on the
// first channel) and cross-faded over 256 frames. At ratio 1.0 the output is
// the input itself, delayed by one sequence of buffering.
//
// Thread: Process on the deck's playback thread only; SetRatio, Ratio and Reset
// from any thread: they exchange single atomic words with Process, which takes
// no lock. Process allocates nothing; both buffers are sized at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TimeStretcher {
 public:
  static constexpr uint32_t kBufferBytes = 32768;  // holds every allowed ratio's working set
  static constexpr int32_t kSequenceFrames = 2048;
  static constexpr int32_t kOverlapFrames = 256;
  static constexpr int32_t kOutputHopFrames = kSequenceFrames - kOverlapFrames;  // 1792
  static constexpr int32_t kSeekWindowFrames = 512;                              // shifts 0..511 or 0..-511

  TimeStretcher();
  TimeStretcher(const TimeStretcher&) = delete;
  TimeStretcher& operator=(const TimeStretcher&) = delete;

  // ratio > 1 slows the audio down (more output than input), < 1 speeds it up.
  // Ignored unless 0.25 < ratio <= 5.0. Buffered audio is kept.
  void SetRatio(float ratio);
  float Ratio() const;
  int32_t InputHopFrames() const;  // truncate(1792 / ratio)

  // Appends `inBytes` of PCM and writes the audio completed so far to `out`.
  // Pre: out holds kBufferBytes. Formats other than 16-bit mono or stereo
  // produce nothing (the deck plays 16-bit only); a change of format starts
  // over with empty buffers; input that no longer fits the buffer is dropped
  // (2048-byte blocks always fit).
  // Returns: bytes written to `out` (0 while the first sequence is filling).
  uint32_t Process(int channels, int bitsPerSample, const uint8_t* in, uint32_t inBytes, uint8_t* out);

  // Forgets all buffered audio; the next Process starts a new first sequence.
  void Reset() { resetRequested_.store(true, std::memory_order_release); }

  // The appended input that follows the input frame the output's held-back
  // tail starts with: where a player that stops stretching after taking all the
  // output so far goes on reading from (all the input before any output).
  // Thread: Process's.
  uint32_t InputBytesAfterTail() const;

 private:
  // Frames one search reads: every shift of the window, each with its overlap.
  static constexpr int32_t kSearchSpanFrames = kSeekWindowFrames - 1 + kOverlapFrames;
  static int32_t HopFor(float ratio);
  int32_t ChooseOffset(const int16_t* input, const int16_t* output, int channels);
  void ClearBuffers();

  std::atomic<float> ratio_{1.0f};
  std::atomic<bool> resetRequested_{false};
  // The rest belongs to Process.
  std::unique_ptr<uint8_t[]> inBuffer_;
  std::unique_ptr<uint8_t[]> outBuffer_;
  uint32_t readPos_ = 0;                 // bytes into inBuffer_ where the next sequence starts
  uint32_t writePos_ = 0;                // bytes into outBuffer_ where the next overlap starts
  uint32_t inBytes_ = 0;                 // bytes held in inBuffer_
  bool first_ = true;                    // until the first sequence has been laid down
  int32_t inputHop_ = kOutputHopFrames;  // of the ratio taken by the current Process
  int32_t offset_ = 0;                   // shift chosen for the last sequence, in frames
  bool haveOffset_ = false;
  uint32_t frameBytes_ = 4;
};
