// Locks, events and semaphores for the console's threads.
//
// Real-time discipline: a thread that feeds a sound device (a deck's or a
// sample slot's playback thread, the mixer) marks itself with RealtimeScope.
// Such a thread takes no lock: the locks and events below check that mark in
// debug builds, so a real-time path that could wait on another thread trips
// in tests instead of glitching on stage. The one wait it may do is on a
// Semaphore (a producer paced by its output's free buffers, or parked until
// woken): the semaphore is a word and a futex, so giving and taking it never
// waits for a thread that holds something.
#pragma once

#include <atomic>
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

// Real-time scheduling (SCHED_FIFO) for the threads that feed the sound:
// the mixer above the decks, the decks above the sample slots, all above every
// other thread of the machine (a compile cannot starve them). The program
// entry allows it (tests and tools leave it off: their decks may run flat out).
enum class RealtimeRole { kMixer, kDeck, kSampleSlot };
void AllowRealtimeScheduling(bool allowed);
// Asks for the role's priority for the calling thread, when allowed. Where the
// system refuses (RLIMIT_RTPRIO is 0 and no privilege), one notice is logged
// for the whole process and the thread runs on at normal priority.
// Returns: whether the thread now runs real-time. Call before RealtimeScope.
bool EnterRealtimeScheduling(RealtimeRole role);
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

// Waits while `word` holds `seen`, up to timeoutMs of host time (negative =
// forever); may return early (spuriously). Lock-free: a futex on the word.
void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, int timeoutMs);
// Wakes every thread waiting on `word`. Safe on a real-time thread.
void WakeWord(std::atomic<uint32_t>& word);

// A counting semaphore with a maximum count. Lock-free on both sides: Release
// never waits, Acquire waits only for the count (on a real-time thread too).
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum) : count_(static_cast<uint32_t>(initial)), maximum_(maximum) {}
  // Adds n to the count, up to the maximum. Returns: false if that would exceed it.
  bool Release(int32_t n = 1);
  // Takes one count, waiting up to timeoutMs of host time (negative = forever).
  bool Acquire(int timeoutMs = -1);
  int32_t Count() const { return static_cast<int32_t>(count_.load()); }

 private:
  bool TryTake();
  std::atomic<uint32_t> count_;
  std::atomic<uint32_t> waiters_{0};
  const int32_t maximum_;
};

}  // namespace platform
