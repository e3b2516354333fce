/*
 * Exercises the locking and signalling primitives and the real-time mark through their public
 * calls. A timeout of 0 polls, while 5000 bounds a wait that another thread should end. Values set
 * by helper threads are read only after the join. In debug builds a wait inside a real-time scope
 * must end the process.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(AutoResetEvent, OneSignalReleasesOneWait) {
  platform::AutoResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  event.Signal();
  event.Signal();  // signals do not count up
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  // Either order works: a signal sent before the wait begins stays set until a wait takes it.
  std::thread signaller([&] { event.Signal(); });
  EXPECT_TRUE(event.Wait(5000));
  signaller.join();
}

TEST(Semaphore, CountsUpToItsMaximum) {
  platform::Semaphore sem(0, 3);
  EXPECT_FALSE(sem.Acquire(0));
  EXPECT_TRUE(sem.Release(2));
  EXPECT_FALSE(sem.Release(2));  // would exceed 3
  EXPECT_TRUE(sem.Release(1));
  EXPECT_EQ(sem.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem.Acquire(0));
  std::atomic<int> got{0};
  std::thread waiter([&] {
    if (sem.Acquire(5000)) ++got;
  });
  sem.Release(1);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
}

TEST(RecursiveLock, OwnerMayTakeItAgain) {
  platform::RecursiveLock lock;
  std::lock_guard<platform::RecursiveLock> a(lock);
  std::lock_guard<platform::RecursiveLock> b(lock);
  std::atomic<bool> other{true};
  // The owner's own try_lock would succeed, so a second thread has to try; other starts true so
  // that only a refusal clears it.
  std::thread t([&] { other = lock.try_lock(); });
  t.join();
  EXPECT_FALSE(other.load());
}

TEST(Realtime, ScopeMarksTheThread) {
  EXPECT_FALSE(platform::IsRealtimeThread());
  {
    platform::RealtimeScope rt;
    EXPECT_TRUE(platform::IsRealtimeThread());
  }
  EXPECT_FALSE(platform::IsRealtimeThread());
}

#ifndef NDEBUG
TEST(RealtimeDeathTest, BlockingWaitOnARealtimeThreadTrips) {
  platform::AutoResetEvent event(true);
  EXPECT_DEATH(
      {
        platform::RealtimeScope rt;
        event.Wait(0);
      },
      "real-time thread");
}
#endif

}  // namespace
