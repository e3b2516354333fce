/*
 * Checks the message loop: threads post messages, and Run or RunPending hands them one by one to a
 * handler on the calling thread. Run goes on until a handler calls PostQuit, whose argument it
 * returns, so the handlers here answer the destroy message with PostQuit. RunPending only handles
 * what is waiting and returns. Besides order, the tests cover the fixed ring for real-time
 * threads, merged paint requests, timers and the report of slow handlers.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"

using platform::MainLoop;
using platform::Message;

namespace {

TEST(MainLoop, MessagesFromManyThreadsArriveInOrderPerThread) {
  MainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&loop, t] {
      for (int i = 0; i < kEach; ++i) loop.Post(platform::kFirstPrivateMessage + 1, t, i);
    });
  }
  for (auto& p : posters) p.join();
  // Posted after all the threads have been joined, so it stands behind their 8000 messages and the
  // loop quits only when those are handled.
  loop.Post(platform::kMsgDestroy, 0, 0);
  std::vector<int64_t> next(kThreads, 0);
  int count = 0;
  const int code = loop.Run([&](const Message& m) {
    if (m.id == platform::kMsgDestroy) {
      loop.PostQuit(7);
    } else if (m.id == platform::kFirstPrivateMessage + 1) {
      // Each thread has its own expected number, picked by wParam. Messages of different threads
      // may interleave freely, but a lost or swapped one within a thread shows up here.
      EXPECT_EQ(m.lParam, next[m.wParam]++);
      ++count;
    }
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(count, kThreads * kEach);
}

// Real-time threads post into a fixed ring: in order per thread, waking a
// loop that sleeps, and a post that finds the ring full is dropped, not waited for.
TEST(MainLoop, RealtimeThreadsPostWithoutALockInOrderAndAFullRingDrops) {
  MainLoop loop;
  constexpr int kThreads = 2;
  constexpr int kEach = 100;  // both together fit the ring
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&loop, t] {
      // Marks this thread as real-time for as long as the object lives, so it must be declared
      // before the posts.
      const platform::RealtimeScope realtime;
      for (int i = 0; i < kEach; ++i) loop.Post(platform::kFirstPrivateMessage + 1, t, i);
    });
  }
  for (auto& p : posters) p.join();
  std::vector<int64_t> next(kThreads, 0);
  loop.RunPending([&](const Message& m) { EXPECT_EQ(m.lParam, next[m.wParam]++); });
  // The counters double as a tally: 100 for each thread means that none of the 200 posts was
  // dropped.
  EXPECT_EQ(next, std::vector<int64_t>(kThreads, kEach));

  // A loop asleep in Run is woken by a real-time post.
  std::thread late([&loop] {
    const platform::RealtimeScope realtime;
    loop.Post(platform::kMsgDestroy, 0, 0);
  });
  // The post may land before or after Run falls asleep; Run has to return 3 in both cases.
  EXPECT_EQ(loop.Run([&](const Message& m) {
    if (m.id == platform::kMsgDestroy) loop.PostQuit(3);
  }),
            3);
  late.join();

  // Full: the messages beyond the ring are dropped, the ones in it delivered.
  MainLoop full;
  std::thread([&full] {
    const platform::RealtimeScope realtime;
    // Nothing empties the ring until the thread is joined, so exactly the last 10 posts find it
    // full.
    for (size_t i = 0; i < MainLoop::kRealtimePosts + 10; ++i) full.Post(platform::kFirstPrivateMessage + 2, 0, 0);
  }).join();
  size_t delivered = 0;
  full.RunPending([&](const Message&) { ++delivered; });
  EXPECT_EQ(delivered, MainLoop::kRealtimePosts);
}

// The first paint request is made before either message, yet the paint arrives once and after
// both.
TEST(MainLoop, PaintRequestsCoalesceAndComeAfterMessages) {
  MainLoop loop;
  std::vector<uint32_t> seen;
  loop.Invalidate();
  loop.Post(platform::kFirstPrivateMessage, 1, 0);
  loop.Invalidate();
  loop.Post(platform::kFirstPrivateMessage, 2, 0);
  loop.RunPending([&](const Message& m) { seen.push_back(m.id); });
  EXPECT_EQ(seen, (std::vector<uint32_t>{platform::kFirstPrivateMessage, platform::kFirstPrivateMessage,
                                         platform::kMsgPaint}));
  seen.clear();
  loop.RunPending([&](const Message& m) { seen.push_back(m.id); });
  EXPECT_TRUE(seen.empty());  // one paint for all requests
}

TEST(MainLoop, TimersFireWithTheirIdAndDestroyAfterEndsTheRun) {
  MainLoop loop;
  loop.SetTimer(1, 10);
  loop.SetTimer(5, 25);
  // 120 ms leave room for about 12 ticks of the 10 ms timer and 4 of the 25 ms one.
  loop.DestroyAfter(120);
  int ticks1 = 0, ticks5 = 0;
  loop.Run([&](const Message& m) {
    if (m.id == platform::kMsgTimer) (m.wParam == 1 ? ticks1 : ticks5)++;
    if (m.id == platform::kMsgDestroy) loop.PostQuit(0);
  });
  EXPECT_GE(ticks1, 3);  // about 12 on an idle machine; bounds are loose for shared hosts
  EXPECT_GE(ticks5, 1);
  EXPECT_GT(ticks1, ticks5);
}

// Both messages are queued before Run starts, so the second is already waiting when the handler
// quits and must not be delivered.
TEST(MainLoop, QuitStopsBeforeTheRestOfTheQueue) {
  MainLoop loop;
  loop.Post(platform::kMsgDestroy, 0, 0);
  loop.Post(platform::kFirstPrivateMessage, 0, 0);
  int after = 0;
  loop.Run([&](const Message& m) {
    if (m.id == platform::kMsgDestroy) loop.PostQuit(0);
    else ++after;
  });
  EXPECT_EQ(after, 0);
}

TEST(MainLoop, ReportsTheLongestHandlingOfEachMessageWhenItEnds) {
  MainLoop loop;
  loop.Post(platform::kFirstPrivateMessage + 3, 0, 0);  // held 30 ms
  loop.Post(platform::kFirstPrivateMessage + 3, 0, 0);  // returns at once
  loop.Post(platform::kFirstPrivateMessage + 3, 1, 0);  // held 40 ms, named apart
  loop.Invalidate();
  loop.Post(platform::kMsgDestroy, 0, 0);
  bool first = true;
  // The report goes to stderr as the run ends, so capturing has to start before Run.
  testing::internal::CaptureStderr();
  loop.Run([&](const Message& m) {
    if (m.id == platform::kMsgDestroy) loop.PostQuit(0);
    if (m.id == platform::kFirstPrivateMessage + 3 && m.wParam == 1) {
      // Books this handling under the given name instead of the message's id, which keeps its 40
      // ms out of the id's own figure.
      loop.NameHandling("power-off");
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    } else if (m.id == platform::kFirstPrivateMessage + 3 && first) {
      first = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string id = std::to_string(platform::kFirstPrivateMessage + 3);
  const size_t at = log.find("ui: the longest handling of each message: ");
  ASSERT_NE(at, std::string::npos) << log;
  double ms = 0;
  // Finds ", ID " in the report and skips the comma, the blank and the id to reach the
  // milliseconds. Below, ", power-off " is 12 characters long.
  ASSERT_EQ(std::sscanf(log.c_str() + log.find(", " + id + " ", at) + 2 + id.size(), "%lf ms", &ms), 1) << log;
  EXPECT_GE(ms, 30.0);  // the longer of the two
  EXPECT_LT(ms, 40.0);  // not the named one
  double named = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + log.find(", power-off ", at) + 12, "%lf ms", &named), 1) << log;
  EXPECT_GE(named, 40.0);
}

}  // namespace
