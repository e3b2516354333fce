// Sampler: one of the engine's twelve sample slots. It records up to 1 MiB of a
// deck's raw track audio, replays it in an endless loop on its own output
// stream (device 0) and keeps it in the sample file
// "\NandFlash\samples\SAMPLE<index>.sam" so that it survives a restart.
//
// Sample file, little-endian: an 18-byte PCM format record (tag 1, channels,
// rate, bytes per second, block align, bits, extra size 0), the volume as a
// signed 32-bit 0 ... 100 at byte 18, then the audio from byte 22. A file is
// outside input: a format the outputs cannot play leaves the slot empty.
//
// Thread: every operation on the UI thread, except Record (AppendFromDeck),
// which the source deck's playback thread calls with each raw block it reads.
// A stop or a new source waits (briefly: one block's copy) for an append in
// flight, so a recording never grows after it was stopped or emptied.
// The slot's own playback thread loops the audio; it is held at a pass
// boundary, never inside a Write, and the UI thread changes what a pass reads
// (the output, the audio, the position) only while it is parked there. Notices
// are WM_SAMPLE_NOTIFY with lParam the slot index. Nothing on the recording or
// playback path allocates or takes a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/deck.h"
#include "audio/wave_out.h"
#include "common/messages.h"
#include "common/wide_string.h"
#include "common/worker_thread.h"
#include "platform/sync.h"

class Sampler : public DeckRecorder {
 public:
  static constexpr int kSlotCount = 12;
  static constexpr uint32_t kCapacityBytes = 0x100000;  // 1 MiB: 5.9 s of 44.1 kHz stereo
  static constexpr uint32_t kChunkBytes = 1024;         // written per playback pass
  static constexpr int32_t kOutputBuffers = 16;
  static constexpr uint32_t kFormatBytes = 18;
  static constexpr uint32_t kVolumeOffset = kFormatBytes;
  static constexpr uint32_t kHeaderBytes = kVolumeOffset + 4;  // 22: the audio starts here
  static constexpr int32_t kInitialVolume = 60;
  static constexpr uint32_t kSaveChunkBytes = 4096;  // a save yields between pieces

  // The slot's file, e.g. "\NandFlash\samples\SAMPLE0.sam".
  static WideString FilePath(int index);
  // The slot's name as the console shows it, e.g. "SAMPLE0".
  static WideString Name(int index);

  // Creates the held playback thread and the buffer, then Load()s the file.
  Sampler(MessagePoster* poster, int index);
  ~Sampler() override;  // joins the playback thread, then closes the output
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Reads the slot's file. Returns: false (the slot stays empty) when it is
  // missing, shorter than the format record, or holds a format that cannot play.
  bool Load();
  // Clamped to 0 ... 100; the output follows the channel fader's curve.
  void SetVolume(int32_t v);

  // Prepares recording `deck`'s audio: stops playback, takes the deck's track
  // format for the output and empties the slot.
  void AttachSource(Deck* deck);
  void StartRecording();
  // Appends a raw block while recording; past 1 MiB the recording ends by
  // itself with one kSampleRecordStop. Thread: the source deck's playback thread.
  void Record(const uint8_t* data, uint32_t bytes);
  // Post: no block is appended any more (kSampleRecordStop posted).
  void StopRecording();
  // Deck `deckNumber` goes away (a new track, teardown): a recording of it
  // stops and keeps what it has, like any stop; the slot records nothing after.
  void SourceGone(int deckNumber);
  // Returns: false (nothing happens) unless the thread is held, an output
  // exists, the slot holds audio and it is not recording.
  bool StartPlayback();
  void StopPlayback();
  // Wakes the playback thread and asks it to end (before destruction, saving).
  void StopThread();

  // Writes the slot's file when new audio was recorded: to a temporary file in
  // the same folder, flushed, then put in the old file's place, so a failed
  // save leaves the old file whole and the slot still marked unsaved. With only
  // the volume changed, rewrites the 4 volume bytes in place.
  // Returns: true when a whole file was written.
  bool Save();

  // DeckRecorder: records when this slot records deck `deckNumber`.
  void AppendFromDeck(int deckNumber, const uint8_t* pcm, uint32_t bytes) override;

  int index() const { return index_; }
  uint32_t length() const { return length_.load(std::memory_order_acquire); }
  const uint8_t* data() const { return buffer_.get(); }
  bool recording() const { return recording_.load(std::memory_order_acquire); }
  bool playing() const { return playing_.load(std::memory_order_acquire); }
  int32_t volume() const { return volume_; }
  int32_t storedVolume() const { return storedVolume_; }
  int32_t progress() const { return progress_.load(std::memory_order_relaxed); }
  bool dirty() const { return dirty_.load(std::memory_order_acquire); }
  bool saved() const { return saved_; }
  bool hasOutput() const { return output_.IsOpen(); }
  const WaveFormat& format() const { return format_; }

 private:
  class PlaybackThread;
  // One pass of the loop: writes the next chunk. Thread: the slot's own.
  void PlayPass();
  // Holds the playback thread and waits until it is parked between passes.
  void ParkThread();
  // Opens the output for `format` unless it is open with the same layout.
  void OpenOutput(const WaveFormat& format);
  void Post(SampleNotice notice);
  bool SaveWhole();
  // Waits until no AppendFromDeck is inside its check or its copy.
  void WaitForAppends() const;

  const int index_;
  MessagePoster* const poster_;
  WaveOut output_;
  WaveFormat format_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::atomic<uint32_t> length_{0};
  std::atomic<int> sourceDeck_{0};  // deck number recorded, 0 = none
  std::atomic<bool> recording_{false};
  std::atomic<int> appending_{0};  // AppendFromDeck calls in flight
  std::atomic<bool> playing_{false};
  int32_t volume_ = kInitialVolume;
  static constexpr int32_t kGain = 100;
  int32_t storedVolume_ = kInitialVolume;
  uint32_t playPos_ = 0;  // playback thread while it runs
  std::atomic<int32_t> progress_{0};
  std::atomic<bool> dirty_{false};
  bool saved_ = true;
  platform::Semaphore idle_{0, 1};    // a running slot with nothing to play rests on it
  WorkerPtr<PlaybackThread> thread_;  // last: joined first
};
