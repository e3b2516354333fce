#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the test sees of a worker; outlives it so destruction can be checked.
struct Observed {
  std::mutex m;
  std::condition_variable cv;
  int passesStarted = 0;
  int passesDone = 0;
  int gateTokens = 0;  // each lets one pass finish
  bool runReturned = false;
  bool closing = false;  // lets every pass finish, so the worker can be destroyed

  template <class Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 5s, pred);
  }
  void Release(int n) {
    std::lock_guard<std::mutex> g(m);
    gateTokens += n;
    cv.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> g(m);
    closing = true;
    cv.notify_all();
  }
};

// Each pass starts, waits for a gate token, then finishes.
class Probe : public WorkerThread {
 public:
  explicit Probe(std::shared_ptr<Observed> seen) : seen_(std::move(seen)) {}
  void Run() override {
    while (AwaitPass()) {
      std::unique_lock<std::mutex> lock(seen_->m);
      ++seen_->passesStarted;
      seen_->cv.notify_all();
      seen_->cv.wait(lock, [this] { return seen_->gateTokens > 0 || seen_->closing; });
      if (seen_->gateTokens > 0) --seen_->gateTokens;
      ++seen_->passesDone;
      seen_->cv.notify_all();
    }
    std::lock_guard<std::mutex> g(seen_->m);
    seen_->runReturned = true;
  }

 private:
  std::shared_ptr<Observed> seen_;
};

TEST(WorkerThread, HoldTakesEffectOnlyBetweenPasses) {
  auto seen = std::make_shared<Observed>();
  auto worker = StartWorker<Probe>(WorkerThread::StartMode::Running, seen);
  ASSERT_TRUE(seen->WaitUntil([&] { return seen->passesStarted == 1; }));

  worker->Hold();  // inside pass 1: the pass must still finish
  seen->Release(1);
  ASSERT_TRUE(seen->WaitUntil([&] { return seen->passesDone == 1; }));
  seen->Release(1);  // a token is ready, but the held thread must not start pass 2
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> g(seen->m);
    EXPECT_EQ(seen->passesStarted, 1);
  }
  EXPECT_TRUE(worker->IsHeld());

  worker->Resume();
  ASSERT_TRUE(seen->WaitUntil([&] { return seen->passesDone == 2; }));
  seen->Close();
  worker.reset();
  EXPECT_TRUE(seen->runReturned);
}

TEST(WorkerThread, CreatedHeldRunsNothingAndStopsWhileHeld) {
  auto seen = std::make_shared<Observed>();
  auto worker = StartWorker<Probe>(WorkerThread::StartMode::Held, seen);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(worker->IsHeld());
  worker.reset();  // stop while held: returns without a single pass
  EXPECT_TRUE(seen->runReturned);
  EXPECT_EQ(seen->passesStarted, 0);
}

TEST(WorkerThread, ResumeAfterStopRequestDoesNothing) {
  auto seen = std::make_shared<Observed>();
  auto worker = StartWorker<Probe>(WorkerThread::StartMode::Held, seen);
  worker->RequestStop();
  worker->Resume();
  EXPECT_TRUE(worker->IsHeld());
  EXPECT_TRUE(worker->StopRequested());
  worker.reset();
  EXPECT_EQ(seen->passesStarted, 0);
}

TEST(WorkerThread, DestructionWaitsForTheBodyToReturn) {
  auto seen = std::make_shared<Observed>();
  auto worker = StartWorker<Probe>(WorkerThread::StartMode::Running, seen);
  ASSERT_TRUE(seen->WaitUntil([&] { return seen->passesStarted == 1; }));
  // Let the pass finish only after destruction began: reset() must block until then.
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    seen->Release(1);
  });
  worker.reset();
  EXPECT_TRUE(seen->runReturned);
  EXPECT_EQ(seen->passesDone, 1);
  releaser.join();
}

// A body that sleeps in WaitFor is woken by the stop request at once.
class Sleeper : public WorkerThread {
 public:
  void Run() override {
    while (AwaitPass()) {
      if (!WaitFor(60000)) return;
    }
  }
};

TEST(WorkerThread, StopWakesATimedWait) {
  auto worker = StartWorker<Sleeper>(WorkerThread::StartMode::Running);
  std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
}  // namespace
