// A MessagePoster that keeps every post, shared by the tests of whatever posts
// (the surface parser, the audio threads, the storage watcher). Tests wait on a
// condition over the posts instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "common/messages.h"

struct Posted {
  uint32_t id;
  int64_t wParam, lParam;
  bool operator==(const Posted&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << "(" << p.id << ", " << p.wParam << ", " << p.lParam << ")";
}

class RecordingPoster : public MessagePoster {
 public:
  static constexpr int kWaitMs = 20000;  // a generous bound; tests wait far less

  void Post(uint32_t id, int64_t wParam, int64_t lParam) override {
    std::lock_guard<std::mutex> hold(mutex_);
    posts_.push_back({id, wParam, lParam});
    changed_.notify_all();
  }
  std::vector<Posted> posts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return posts_;
  }
  int Count(uint32_t id, int64_t wParam) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return CountLocked(id, wParam);
  }
  // Waits up to timeoutMs until `done(posts)` holds. Returns: whether it holds.
  bool WaitUntil(const std::function<bool(const std::vector<Posted>&)>& done, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done(posts_); });
  }
  // Returns: the number of posts matching id and wParam, once at least `count`
  // exist (or the wait gave up).
  int WaitFor(uint32_t id, int64_t wParam, int count = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return CountLocked(id, wParam) >= count; });
    return CountLocked(id, wParam);
  }

 private:
  int CountLocked(uint32_t id, int64_t wParam) const {
    int n = 0;
    for (const Posted& p : posts_) n += p.id == id && p.wParam == wParam;
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Posted> posts_;
};
