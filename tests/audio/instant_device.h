// A wave device that takes every buffer and reports it done at once, on its own
// thread, keeping nothing: the deck's playback thread then runs as fast as it
// can. It allocates nothing per buffer and counts the pauses it is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/sync.h"
#include "platform/wave_device.h"
#include "tests/audio/buffer_completer.h"

namespace fixtures {

class InstantDevice : public platform::WaveOutput {
 public:
  static constexpr int kDeviceRate = 44100;

  class Stream : public platform::WaveStream {
   public:
    Stream(InstantDevice& d, platform::BufferDoneFn done, void* context) : device_(d), completer_(done, context) {}
    bool Queue(const uint8_t* data, uint32_t) override {
      device_.queued_.fetch_add(1, std::memory_order_relaxed);
      if (platform::IsRealtimeThread()) device_.queuedRealtime_.fetch_add(1, std::memory_order_relaxed);
      completer_.Add(data);
      return true;
    }
    bool Pause() override {
      device_.NotePause();
      return true;
    }
    bool Restart() override { return true; }
    void Reset() override {}
    void SetVolume(uint32_t) override {}
    void SetRate(uint32_t) override {}

   private:
    InstantDevice& device_;
    BufferCompleter completer_;
  };

  std::unique_ptr<platform::WaveStream> OpenStream(const platform::PcmFormat&, int, platform::BufferDoneFn done,
                                                   void* context) override {
    return std::make_unique<Stream>(*this, done, context);
  }
  int DeviceRate() const override { return kDeviceRate; }

  uint32_t Pauses() const { return pauses_.load(); }
  // Buffers queued in all, and those queued from a thread marked real-time.
  uint64_t Queued() const { return queued_.load(); }
  uint64_t QueuedRealtime() const { return queuedRealtime_.load(); }
  // Returns: true once `n` pauses were asked for in all, false after timeoutMs.
  bool WaitPauses(int n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint32_t seen = pauses_.load();
      if (seen >= static_cast<uint32_t>(n)) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      platform::WaitOnWord(pauses_, seen, static_cast<int>(left.count()));
    }
  }

 private:
  // From the deck's playback thread too: a word and a wake, no lock.
  void NotePause() {
    pauses_.fetch_add(1);
    platform::WakeWord(pauses_);
  }

  std::atomic<uint32_t> pauses_{0};
  std::atomic<uint64_t> queued_{0}, queuedRealtime_{0};
};

}  // namespace fixtures
