// A MessagePoster that keeps what was posted, for the parser and link tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/main_loop.h"

struct Control {
  int64_t id;
  int64_t value;
  bool operator==(const Control&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Control& c) {
  return out << "(" << c.id << ", " << c.value << ")";
}

class RecordingPoster : public platform::MessagePoster {
 public:
  void Post(uint32_t id, int64_t wParam, int64_t lParam) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ids_.push_back(id);
    controls_.push_back({wParam, lParam});
    changed_.notify_all();
  }
  std::vector<Control> controls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return controls_;
  }
  std::vector<uint32_t> messageIds() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ids_;
  }
  // Waits until `done(controls)` holds or timeoutMs passes. Returns: whether it holds.
  bool WaitFor(const std::function<bool(const std::vector<Control>&)>& done, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(controls_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> ids_;
  std::vector<Control> controls_;
};
