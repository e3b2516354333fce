// The completion side of a fake wave device: a thread of its own that reports
// queued buffers done, in order, as a device would after playing them. The
// pending buffers sit in a fixed ring that the stream's producer fills without
// a lock or an allocation, as it fills a real device's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/sync.h"
#include "platform/wave_device.h"

namespace fixtures {

class BufferCompleter {
 public:
  // completes: false holds buffers until Flush or destruction, like a stalled device.
  BufferCompleter(platform::BufferDoneFn done, void* context, bool completes = true)
      : done_(done), context_(context), completes_(completes), thread_([this] { Run(); }) {}
  ~BufferCompleter() {
    stop_.store(true);
    Wake();
    thread_.join();
  }
  BufferCompleter(const BufferCompleter&) = delete;
  BufferCompleter& operator=(const BufferCompleter&) = delete;

  // From the stream's one producer.
  void Add(const uint8_t* data) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == ring_.size()) {
      // No wave stream queues more buffers than it owns; this is a broken test.
      std::fputs("BufferCompleter: more buffers pending than any stream owns\n", stderr);
      std::abort();
    }
    ring_[tail % ring_.size()] = data;
    tail_.store(tail + 1, std::memory_order_release);
    if (completes_) Wake();
  }
  // Completes everything pending now, as a reset does.
  void Flush() {
    flush_.store(true);
    Wake();
  }

 private:
  void Wake() {
    wakes_.fetch_add(1);
    platform::WakeWord(wakes_);
  }
  void Run() {
    for (;;) {
      const uint32_t seen = wakes_.load();
      const bool flush = flush_.exchange(false);
      const bool stop = stop_.load();
      if (completes_ || flush || stop) {
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        for (uint64_t head = head_.load(std::memory_order_relaxed); head != tail; ++head) {
          done_(context_, ring_[head % ring_.size()]);
          head_.store(head + 1, std::memory_order_release);
        }
      }
      if (stop) return;
      platform::WaitOnWord(wakes_, seen, -1);
    }
  }

  const platform::BufferDoneFn done_;
  void* const context_;
  const bool completes_;
  std::array<const uint8_t*, 1024> ring_{};  // a wave stream's largest buffer count
  std::atomic<uint64_t> head_{0};            // next to complete (the completer's)
  std::atomic<uint64_t> tail_{0};            // next to fill (the producer's)
  std::atomic<uint32_t> wakes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> flush_{false};
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace fixtures
