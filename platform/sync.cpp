#include "platform/sync.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
thread_local int t_realtimeDepth = 0;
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
  signalled_ = false;
  return true;
}

bool AutoResetEvent::IsSignalled() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return signalled_;
}

bool Semaphore::Release(int32_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (n <= 0 || count_ > maximum_ - n) return false;
  count_ += n;
  if (n == 1) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
  return true;
}

bool Semaphore::Acquire(int timeoutMs) {
  AssertNotRealtime("Semaphore::Acquire");
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs < 0) {
    cv_.wait(lock, [this] { return count_ > 0; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

int32_t Semaphore::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return count_;
}

}  // namespace platform
