#include "common/worker_thread.h"

#include <chrono>

WorkerThread::~WorkerThread() { StopAndJoin(); }

void WorkerThread::Launch(StartMode mode) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = (mode == StartMode::Held);
  }
  thread_ = std::thread([this] { Run(); });
}

void WorkerThread::Resume() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopRequested_ || !held_) return;
  held_ = false;
  wake_.notify_all();
}

void WorkerThread::Hold() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_ = true;
}

void WorkerThread::RequestStop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopRequested_ = true;
  wake_.notify_all();
}

void WorkerThread::StopAndJoin() {
  RequestStop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool WorkerThread::IsHeld() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_;
}

bool WorkerThread::StopRequested() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopRequested_;
}

bool WorkerThread::AwaitPass() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopRequested_ || !held_; });
  return !stopRequested_;
}

bool WorkerThread::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
  return !stopRequested_;
}
