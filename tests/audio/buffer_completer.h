// The completion side of a fake wave device: a thread of its own that reports
// queued buffers done, in order, as a device would after playing them. The
// pending buffers sit in a fixed ring, so queueing allocates nothing.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/wave_device.h"

namespace fixtures {

class BufferCompleter {
 public:
  // completes: false holds buffers until Flush or destruction, like a stalled device.
  BufferCompleter(platform::BufferDoneFn done, void* context, bool completes = true)
      : done_(done), context_(context), completes_(completes), thread_([this] { Run(); }) {}
  ~BufferCompleter() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  BufferCompleter(const BufferCompleter&) = delete;
  BufferCompleter& operator=(const BufferCompleter&) = delete;

  void Add(const uint8_t* data) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (count_ == ring_.size()) {
      // No wave stream queues more buffers than it owns; this is a broken test.
      std::fputs("BufferCompleter: more buffers pending than any stream owns\n", stderr);
      std::abort();
    }
    ring_[(head_ + count_++) % ring_.size()] = data;
    if (completes_) wake_.notify_all();
  }
  // Completes everything pending now, as a reset does.
  void Flush() {
    std::lock_guard<std::mutex> hold(mutex_);
    flush_ = true;
    wake_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stop_ || flush_ || (completes_ && count_ > 0); });
      flush_ = false;
      while (count_ > 0) {
        const uint8_t* data = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --count_;
        hold.unlock();
        done_(context_, data);
        hold.lock();
      }
      if (stop_) return;
    }
  }

  const platform::BufferDoneFn done_;
  void* const context_;
  const bool completes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::array<const uint8_t*, 1024> ring_{};  // a wave stream's largest buffer count
  size_t head_ = 0;
  size_t count_ = 0;
  bool stop_ = false;
  bool flush_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace fixtures
