// CompletionCount: how many jobs of a worker have finished, for threads that
// must wait until a given one has (a scan listed, a file saved).
//
// Thread: any; Add from the worker, Count and WaitFor from anywhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CompletionCount {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  uint64_t Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }
  // Returns: false when fewer than `count` jobs finished within timeoutMs.
  bool WaitFor(uint64_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t count_ = 0;
};
