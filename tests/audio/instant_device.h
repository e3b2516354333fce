// A wave device that takes every buffer and reports it done at once, on its own
// thread, keeping nothing: the deck's playback thread then runs as fast as it
// can. It allocates nothing per buffer and counts the pauses it is asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

  // Returns: true once `n` pauses were asked for in all, false after timeoutMs.
  bool WaitPauses(int n, int timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return pauses_ >= n; });
  }

 private:
  void NotePause() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++pauses_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int pauses_ = 0;
};

}  // namespace fixtures
