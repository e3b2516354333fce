// Track: one audio file decoded whole into a deck's PCM buffer while it plays.
//
// A decoder thread appends the file's PCM block by block and feeds the deck's
// PeakStore two peak values per block; the deck's playback thread reads 2048-byte
// blocks from any decoded position, forward (through the track effects) or
// backward (frame-reversed, no effects). The decoded length is one word published
// after the PCM it covers, so the reader never sees a byte not yet written.
//
// Thread: construction, StartDecoding, the effect settings and destruction on
// the UI thread; Read on the deck's playback thread; Seek on either (the UI
// thread for cues and search, the playback thread at the end of the track and
// for loops); the decoder thread is the track's own. A seek is handed to the
// next Read through one atomic word, so a Read in progress never undoes it. Holds 16-bit mono or stereo PCM: 8, 24 and
// 32-bit streams are converted to 16 bits as they are decoded. Units: positions and lengths in bytes from the buffer
// start, times in ms.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/track_effects.h"
#include "audio/wave_out.h"
#include "common/messages.h"
#include "common/wide_string.h"
#include "common/worker_thread.h"
#include "streams/audio_stream.h"

class DeckProcessor;
class DeckView;
class PeakStore;

class Track {
 public:
  static constexpr int kTrackBits = 16;
  static constexpr uint32_t kReadyPeaks = 500;  // ~2.9 s of 44.1 kHz stereo decoded

  struct Block {
    const uint8_t* data;
    uint32_t bytes;
    bool endOfData;
    bool jumped = false;  // it starts where a seek put the track, not where the last Read ended
  };

  // Opens `path` with the stream its extension names and prepares decoding into
  // pcm[0 ... pcmBytes - 1]; the decoder thread is created held. `peaks` (may be
  // null) is reset and told the track's block time and duration; `view` (may be
  // null) is reset to position 0 and follows every seek.
  Track(MessagePoster* poster, const WideString& path, uint8_t* pcm, uint32_t pcmBytes, PeakStore* peaks, int deckIndex,
        DeckView* view = nullptr);
  ~Track();  // stops and joins the decoder, then closes the stream
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // Returns: false when no stream decodes the file, it failed to open, or its
  // channels or rate are ones the outputs cannot play (more than two channels,
  // rates outside 4 ... 192 kHz); such a track never decodes.
  bool usable() const { return usable_; }
  void StartDecoding();
  // Waits up to `hostMs` (negative: without limit) until decoding has ended and
  // every peak is in the view. Returns: whether it has. Thread: not the decoder.
  bool WaitUntilDecoded(int hostMs);

  // Thread: playback thread. Allocates nothing; the block stays valid until the
  // next Read. Returns: count 0 with endOfData at either end of the decoded part.
  Block Read(uint32_t maxBytes, bool forward);
  // Moves to the block holding `ms` (negative counts as 0; a block's start as
  // positionMs shows it counts as in that block); the next Read starts there. Returns: false when that block is not
  // decoded yet (nothing changes).
  bool Seek(int32_t ms);
  // Moves the read position `bytes` back over audio already read (toward the
  // start when `forward`, else toward the end), within the decoded part; a
  // seek waiting for the next Read wins. Thread: playback thread.
  void StepBack(uint32_t bytes, bool forward);

  // The format of the decoded PCM (always 16-bit), to open outputs with.
  WaveFormat GetWaveFormat() const;
  TrackEffects& effects() { return effects_; }
  void SetProcessor(DeckProcessor* processor) { effects_.SetProcessor(processor); }
  // One flanger sweep per beat: the console passes bpm / 60.
  void SetFlangerSpeed(double hz) { effects_.SetFlangerSpeed(hz, sampleRate_); }
  // On: the half's play/pause press is posted once enough is decoded, or at
  // once when it already is (a short file may be ready before the console asks).
  // At most one press per request.
  void SetAutoStart(bool on);

  const WideString& path() const { return path_; }
  PeakStore* peaks() const { return peaks_; }
  DeckView* view() const { return view_; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int bitsPerSample() const { return kTrackBits; }
  float msPerBlock() const { return msPerBlock_; }
  uint32_t decodedBytes() const { return decodedBytes_.load(std::memory_order_acquire); }
  uint32_t decodedPeaks() const { return decodedPeaks_.load(std::memory_order_relaxed); }
  uint32_t position() const { return position_.load(std::memory_order_relaxed); }
  int32_t positionMs() const { return positionMs_.load(std::memory_order_relaxed); }
  uint32_t durationMs() const { return durationMs_.load(std::memory_order_relaxed); }
  int32_t firstSoundMs() const { return firstSoundMs_.load(std::memory_order_relaxed); }
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool decodeDone() const { return decodeDone_.load(std::memory_order_acquire); }

 private:
  class Decoder;
  // One block of decoding. Returns: true at the end of the file or the buffer.
  bool DecodeStep();
  void UpdatePositionMs(uint32_t position);
  // The start of `block` in whole ms, truncated: what positionMs shows there.
  int32_t BlockStartMs(uint64_t block) const;
  void FinishDecoding();
  // Posts the auto-start press if it is still wanted (it is wanted once).
  void PostAutoStart();

  TrackEffects effects_;
  uint8_t* const pcm_;
  const uint32_t pcmBytes_;
  std::atomic<uint32_t> decodedBytes_{0};  // decoder thread writes; release after the PCM
  std::atomic<uint32_t> decodedPeaks_{0};
  std::unique_ptr<uint8_t[]> reverseBuffer_, forwardBuffer_, effectBuffer_;
  WideString path_;
  std::atomic<bool> autoStart_{false};
  std::atomic<int32_t> firstSoundMs_{0};
  std::atomic<uint32_t> position_{0};  // written by Read and Seek
  // A seek's position for the next Read to take, or kNoSeek.
  static constexpr uint32_t kNoSeek = UINT32_MAX;
  std::atomic<uint32_t> pendingPosition_{kNoSeek};
  std::atomic<int32_t> positionMs_{0};
  const int deckIndex_;
  MessagePoster* const poster_;
  std::unique_ptr<streams::AudioStream> stream_;
  int blockAlign_ = 0, sampleRate_ = 0, channels_ = 0;  // of the decoded 16-bit PCM
  int streamBits_ = 0;                                  // of the stream's PCM
  std::unique_ptr<uint8_t[]> wideBuffer_;               // a block of wider samples
  // Reads up to `bytes` of the stream into `to`. Returns: bytes read; 0 at the end.
  uint32_t ReadStream(uint8_t* to, uint32_t bytes);
  bool usable_ = false;
  PeakStore* const peaks_;
  DeckView* const view_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> decodeDone_{false};
  bool finished_ = false;  // under doneMutex_: the decoder's last step is over
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  std::atomic<uint32_t> durationMs_{0};
  float msPerBlock_ = 0;
  std::atomic<bool> abort_{false};
  WorkerPtr<Decoder> decoder_;  // last: joined first on destruction
};
