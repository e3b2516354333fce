/*
 * Provides two kinds of waiting: AutoResetEvent uses a mutex and a condition variable, Semaphore
 * an atomic count with a futex behind it. Release raises the count and makes the wake call only
 * when waiters_ shows a sleeper; Acquire registers there, tries again and sleeps while the count
 * is zero. A per-thread depth marks real-time threads, and AutoResetEvent::Wait checks it in debug
 * builds.
 */
#include "platform/sync.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/debug_log.h"

namespace platform {
namespace {

// A depth and not a flag, so that leaving an inner RealtimeScope keeps the outer one's mark.
thread_local int t_realtimeDepth = 0;
std::atomic<bool> g_realtimeAllowed{false};

int PriorityOf(RealtimeRole role) {
  switch (role) {
    case RealtimeRole::kMixer: return 40;
    case RealtimeRole::kDeck: return 35;
    case RealtimeRole::kSampleSlot: return 30;
  }
  return 30;
}

}  // namespace

void AllowRealtimeScheduling(bool allowed) { g_realtimeAllowed.store(allowed); }

bool EnterRealtimeScheduling(RealtimeRole role) {
  if (!g_realtimeAllowed.load()) return false;
  sched_param param{};
  param.sched_priority = PriorityOf(role);
  // The pthread call returns its error code instead of setting errno, so this value is what
  // strerror gets below.
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (error == 0) return true;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    DebugLine(LogLevel::Notice,
              "audio: real-time scheduling refused (%s; RLIMIT_RTPRIO %llu); the audio threads run at normal priority",
              std::strerror(error), static_cast<unsigned long long>(limit.rlim_cur));
  }
  return false;
}

RealtimeScope::RealtimeScope() { ++t_realtimeDepth; }
RealtimeScope::~RealtimeScope() { --t_realtimeDepth; }
bool IsRealtimeThread() { return t_realtimeDepth > 0; }

void AssertNotRealtime([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (IsRealtimeThread()) {
    std::fprintf(stderr, "%s called on a real-time thread\n", what);
    std::abort();
  }
#endif
}

void AutoResetEvent::Signal() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = true;
  cv_.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs) {
  AssertNotRealtime("AutoResetEvent::Wait");
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs < 0) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
    return false;
  }
  // Cleared while the lock is held, so one waiter passes per signal; two Signal calls before a
  // Wait count as one.
  signalled_ = false;
  return true;
}

bool AutoResetEvent::IsSignalled() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return signalled_;
}

void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, int timeoutMs) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  timespec timeout{};
  if (timeoutMs >= 0) {
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  }
  // The kernel compares the word with `seen` under its own lock, so a wake
  // between the caller's load and this call is never lost.
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
          timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
}

void WakeWord(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

bool Semaphore::Release(int32_t n) {
  if (n <= 0) return false;
  uint32_t count = count_.load();
  do {
    // Summed in 64 bits, because a count near INT32_MAX plus n would overflow 32. A failed
    // exchange reloads count, so the limit is tested again against the new value.
    if (static_cast<int64_t>(count) + n > maximum_) return false;
  } while (!count_.compare_exchange_weak(count, count + static_cast<uint32_t>(n)));
  // Read after the count is raised, while Acquire registers before it retries. With sequentially
  // consistent order, either this sees the waiter or the waiter sees the new count.
  if (waiters_.load() != 0) WakeWord(count_);
  return true;
}

bool Semaphore::TryTake() {
  uint32_t count = count_.load();
  while (count > 0) {
    if (count_.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}

bool Semaphore::Acquire(int timeoutMs) {
  if (TryTake()) return true;
  if (timeoutMs == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  waiters_.fetch_add(1);
  bool taken = false;
  for (;;) {
    if (TryTake()) {
      taken = true;
      break;
    }
    int left = -1;
    if (timeoutMs > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and spin until the
      // deadline.
      left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    // Every sleeper is woken even if one count was added; those that find it taken come round and
    // sleep again for the time left.
    WaitOnWord(count_, 0, left);
  }
  waiters_.fetch_sub(1);
  return taken;
}

}  // namespace platform
