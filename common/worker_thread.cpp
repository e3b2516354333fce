#include "common/worker_thread.h"

#include <chrono>

WorkerThread::~WorkerThread() { StopAndJoin(); }

void WorkerThread::Launch(StartMode mode) {
  state_.store(mode == StartMode::Held ? uint32_t{kHeld} : uint32_t{0});
  thread_ = std::thread([this] {
    Run();
    parked_.store(1);
    parked_.notify_all();
  });
}

void WorkerThread::Resume() {
  uint32_t s = state_.load();
  while ((s & kStop) == 0 && (s & kHeld) != 0) {
    if (state_.compare_exchange_weak(s, s & ~kHeld)) {
      state_.notify_all();
      return;
    }
  }
}

void WorkerThread::Hold() { state_.fetch_or(kHeld); }

void WorkerThread::RequestStop() {
  state_.fetch_or(kStop);
  state_.notify_all();
  // A body asleep in WaitFor: the lock makes sure it is either before its
  // check of the state (and sees kStop) or inside the wait (and is woken).
  std::lock_guard<std::mutex> guard(mutex_);
  wake_.notify_all();
}

void WorkerThread::StopAndJoin() {
  RequestStop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WorkerThread::IsHeld() const { return (state_.load() & kHeld) != 0; }

bool WorkerThread::StopRequested() const { return (state_.load() & kStop) != 0; }

bool WorkerThread::IsParked() const { return parked_.load() != 0; }

void WorkerThread::WaitUntilParked() const {
  while (parked_.load() == 0) parked_.wait(0);
}

bool WorkerThread::AwaitPass() {
  // Running: the pass goes on without a lock or a wait (parked_ is already 0).
  if (state_.load() == 0) return true;
  for (;;) {
    const uint32_t s = state_.load();
    if ((s & kStop) != 0) return false;
    if ((s & kHeld) == 0) {
      // Leaving the park, then looking again: a Hold whose WaitUntilParked saw
      // the old parked_ is seen here, and the body parks again instead of passing.
      parked_.store(0);
      if ((state_.load() & kHeld) != 0) continue;
      return true;
    }
    parked_.store(1);
    parked_.notify_all();
    state_.wait(s);
  }
}

bool WorkerThread::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StopRequested(); });
  return !StopRequested();
}
