// WaveOut: one stream on a wave device (0 = main output, 1 = monitor output),
// fed by one producer thread in blocks of any size.
//
// The stream owns a ring of `bufferCount` buffers of `bufferSize` bytes each,
// made at opening. Write copies into the buffer being filled and queues it to
// the device when full; it blocks while every buffer is queued, which is the
// only clock of a deck's or a sampler's playback thread. A tail shorter than a
// buffer is held back until more data comes (or FlushPartial sends it).
//
// Thread: Write and FlushPartial from the stream's producer, a real-time
// thread: they take no lock and wait only for a free buffer. Reset,
// SetPlaybackRate, SetVolume and Close from the owner's threads; Pause and
// Restart from any thread, one call at a time (the owner serialises them: a
// deck under its lock). The completion function runs on the device's
// completion thread. A stream whose device could not be opened (or that was
// closed) does nothing at all.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "platform/wave_device.h"

// The stream format record: PCM tag 1, 18 bytes on the original device.
struct WaveFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 2;
  uint32_t samplesPerSec = 44100;
  uint32_t avgBytesPerSec = 44100 * 4;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;
};
// A PCM record for `channels` x `bitsPerSample` at `rate` Hz.
WaveFormat MakePcmFormat(uint16_t channels, uint32_t rate, uint16_t bitsPerSample);

class WaveOut {
 public:
  static constexpr uint32_t kUnitVolume = 0xFFFFFFFFu;  // both halves 0xFFFF
  static constexpr int32_t kResetMuteBuffers = 8;       // completions that stay silent after Reset(true)

  WaveOut() = default;
  ~WaveOut() { Close(); }
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // Opens the stream. The device is playing, but the stream believes itself
  // paused: the first Pause does nothing and the first Restart restarts.
  // Returns: false when the format, the sizes or the device failed; the
  // stream then does nothing.
  bool Open(uint32_t deviceId, const WaveFormat& format, int32_t bufferCount, uint32_t bufferSize);

  // Queues `length` bytes; blocks while no buffer is free. Thread: producer.
  void Write(const void* data, uint32_t length);
  // Waits until `length` bytes would go into free buffers without waiting, and
  // keeps those buffers for the next Write. A producer that waits here before
  // it computes its next block computes it as late as the ring allows: what it
  // computes is heard after the least audio. Returns at once while closing.
  // Thread: producer.
  void WaitForRoom(uint32_t length);
  // Bytes the device needs queued on this stream for its next period, at the
  // stream's rate now (platform/wave_device.h); 0 for a device that does not say.
  uint32_t BytesNeededAhead() const;
  uint32_t RingBytes() const { return static_cast<uint32_t>(bufferCount_) * bufferSize_; }
  // Bytes queued on the device and not yet played out (to a buffer: the
  // device reports whole buffers). Thread: any.
  uint32_t QueuedBytes() const {
    return static_cast<uint32_t>(std::max(queuedBuffers_.load(std::memory_order_relaxed), 0)) * bufferSize_;
  }
  // Queues the buffer being filled as it stands (whole buffer length).
  void FlushPartial();
  // Returns every queued buffer; with `mute`, the stream stays silent until
  // kResetMuteBuffers more completions have passed, then its volume returns.
  void Reset(bool mute);
  // `rate` 1.0 = normal speed; passed on as 16.16 fixed point with the
  // fraction scaled by 65535 (1.5 gives 0x17FFF).
  void SetPlaybackRate(float rate);
  static uint32_t RateToFixed(float rate);
  // Volume word: left level low 16 bits, right high 16 bits.
  void SetVolume(uint32_t word);
  // Returns: false when the device refused (the belief stays unchanged).
  bool Pause();
  bool Restart();
  // From the producer: nothing more for now; the silence that follows is meant.
  void MarkIdle();
  // The producer's Write returns at once from now on (without queuing), also
  // one blocked waiting for a buffer: its owner is about to close the stream.
  void LetProducerGo();
  // Returns the buffers, releases a producer blocked in Write, waits until it
  // has left Write and frees the ring. Post: every call but Open does nothing.
  // Pre: not on the completion thread.
  void Close();

  bool IsOpen() const { return stream_ != nullptr; }

 private:
  class ProducerCall;
  static void BufferDone(void* self, const uint8_t* data);
  void OnBufferDone();
  void QueueCurrent();
  // Takes one free buffer for the producer, a reserved one first. Returns: false when closing.
  bool TakeFreeBuffer();

  struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t filled = 0;
  };

  uint32_t bufferSize_ = 0;
  std::unique_ptr<platform::Semaphore> freeBuffers_;
  uint32_t deviceId_ = 0;
  int32_t bufferCount_ = 0;
  int32_t current_ = 0;
  bool needFreeBuffer_ = true;
  int32_t reserved_ = 0;  // free buffers the producer took ahead (WaitForRoom)
  std::vector<Buffer> buffers_;
  std::unique_ptr<platform::WaveStream> stream_;
  platform::WaveStream* callbackStream_ = nullptr;  // stays valid while reports run
  std::atomic<bool> paused_{true};
  std::atomic<int32_t> queuedBuffers_{0};  // queued, not yet reported done
  std::atomic<int32_t> muteCountdown_{0};
  WaveFormat format_;
  std::atomic<uint32_t> restoreVolume_{kUnitVolume};
  // Close against a producer inside Write: the producer counts itself in for
  // its whole call and gives up once closing_ is set; Close waits it out.
  std::atomic<int32_t> producerCalls_{0};
  bool queueRefused_ = false;  // producer only: a refusal was logged
  std::atomic<bool> closing_{false};
};
