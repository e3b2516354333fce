// Locks, events and semaphores for the console's threads.
//
// Real-time discipline: a thread that feeds a sound device marks itself with
// RealtimeScope; blocking waits below check that mark in debug builds, so a
// device callback that could stall trips in tests instead of glitching on stage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Marks the current thread as real-time for the scope's life.
class RealtimeScope {
 public:
  RealtimeScope();
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;
};
bool IsRealtimeThread();
// Aborts in debug builds when called on a real-time thread.
void AssertNotRealtime(const char* what);

// A re-entrant lock: the owning thread may take it again.
class RecursiveLock {
 public:
  void lock() {
    AssertNotRealtime("RecursiveLock::lock");
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// An auto-reset event: Signal wakes one waiter (or the next one to wait) and
// resets itself when that waiter passes.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
  void Signal();
  // Waits up to timeoutMs of host time (negative = forever).
  // Returns: true when signalled, false on time-out.
  bool Wait(int timeoutMs = -1);
  bool IsSignalled() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

// A counting semaphore with a maximum count.
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}
  // Adds n to the count, up to the maximum. Returns: false if that would exceed it.
  bool Release(int32_t n = 1);
  // Takes one count, waiting up to timeoutMs of host time (negative = forever).
  bool Acquire(int timeoutMs = -1);
  int32_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_;
  const int32_t maximum_;
};

}  // namespace platform
