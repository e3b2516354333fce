/*
 * Checks how RouteMessage turns a platform message into a console call, a loop effect or both, and
 * whether it reports the message as handled. Most checks hand it a recording console, which logs
 * calls as text, and a fresh MainLoop. The loop is then drained to see whether routing queued a
 * paint or ended the run. The last two tests route to a real Console instead, before and after
 * Init, and follow a storage notice through to the browser's scan count.
 */
#include "app/window_proc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console.h"
#include "app/messages.h"

namespace {

using platform::Message;

// Records which console entry point each message reached.
class RecordingConsole : public ConsoleEvents {
 public:
  // True by default so that the table's paint row gets through. Reading it through Ready() adds
  // nothing to calls, so an empty list means that no recording handler ran.
  bool ready = true;
  std::vector<std::string> calls;

  bool Ready() const override { return ready; }
  void Paint() override { calls.push_back("Paint"); }
  void OnSurfaceControl(int32_t id, int32_t v) override { Add("Control", id, v); }
  void OnDeckNotify(int32_t c, int32_t d) override { Add("Deck", c, d); }
  void OnSampleNotify(int32_t c, int32_t s) override { Add("Sample", c, s); }
  void OnTempoReady(int32_t c, int32_t d) override { Add("Tempo", c, d); }
  void OnDisplayTick() override { calls.push_back("Tick"); }
  void OnTagsReady(int32_t side, int32_t ticket) override { Add("Tags", side, ticket); }
  void OnStorageNotice() override { calls.push_back("Storage"); }

 private:
  // Joins the name and both numbers with single spaces, so OnDeckNotify(6, 2) is logged as "Deck 6
  // 2". Expected strings must match this form exactly.
  void Add(const char* what, int32_t a, int32_t b) {
    calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
  }
};

// What the loop does after the message: a paint delivered, or the run ended.
struct LoopEffect {
  bool painted = false;
  bool quit = false;
};

// Takes what routing left in the loop without routing it again, so a queued paint is seen here but
// does not reach the console.
LoopEffect Drain(platform::MainLoop& loop) {
  LoopEffect effect;
  // RunPending returning false is read as the end of the run. The |= keeps an earlier paint noted
  // when other messages follow it.
  effect.quit = !loop.RunPending([&](const Message& m) { effect.painted |= (m.id == platform::kMsgPaint); });
  return effect;
}

TEST(RouteMessage, Table) {
  using namespace platform;
  struct Case {
    Message message;
    // The expected return value of RouteMessage. A row can be true with no calls and no loop
    // effect, as for timer 2; only the two unknown ids expect false.
    bool handled;
    std::vector<std::string> calls;
    bool painted;
    bool quit;
  } cases[] = {
      {{WM_SURFACE_CONTROL, 51, 30}, true, {"Control 51 30"}, false, false},
      {{WM_SURFACE_CONTROL, 200, -5}, true, {"Control 200 -5"}, false, false},
      {{WM_RESERVED_1045, 1, 2}, true, {}, false, false},
      {{WM_DECK_NOTIFY, 6, 0x30002}, true, {"Deck 6 2"}, false, false},  // low 16 bits carry the deck
      {{WM_SAMPLE_NOTIFY, 13, 11}, true, {"Sample 13 11"}, false, false},
      {{WM_TEMPO_READY, 22, 1}, true, {"Tempo 22 1"}, false, false},
      {{WM_DISPLAY_TICK, 0, 0}, true, {"Tick"}, false, false},
      {{WM_TAGS_READY, 1, 7}, true, {"Tags 1 7"}, false, false},
      {{kMsgPaint, 0, 0}, true, {"Paint"}, false, false},
      {{kMsgTimer, 1, 0}, true, {}, true, false},
      {{kMsgTimer, 2, 0}, true, {}, false, false},
      {{kMsgTimer, 0, 0}, true, {}, false, false},
      {{kMsgDestroy, 0, 0}, true, {}, false, true},
      {{kMsgCreate, 0, 0}, true, {}, false, false},
      {{kMsgCommand, 40002, 0}, true, {}, false, false},
      {{kMsgSetCursor, 0, 0}, true, {}, false, false},
      {{kMsgPointerMove, 10, 10}, true, {}, false, false},
      {{kMsgPointerDown, 10, 10}, true, {}, false, false},
      {{kMsgPointerUp, 10, 10}, true, {}, false, false},
      {{kMsgTouch, 0, 0}, true, {}, false, false},
      {{kMsgStorageChange, kStorageArrived, kDevicePort}, true, {"Storage"}, false, false},
      {{kMsgStorageChange, kStorageRemoved, kDevicePort}, true, {"Storage"}, false, false},
      {{kMsgStorageChange, kStorageOther, kDevicePort}, true, {}, false, false},
      {{kMsgStorageChange, kStorageArrived, kDeviceOther}, true, {}, false, false},
      {{kFirstPrivateMessage + 99, 0, 0}, false, {}, false, false},
      {{9999, 0, 0}, false, {}, false, false},
  };
  for (const auto& c : cases) {
    // A new console and loop for each row, so that recorded calls, a queued paint or a quit cannot
    // leak into the next one.
    RecordingConsole console;
    MainLoop loop;
    // A failure prints only the message id, which the timer and storage rows share, so compare the
    // expected values to find the row.
    EXPECT_EQ(RouteMessage(&console, loop, c.message), c.handled) << c.message.id;
    EXPECT_EQ(console.calls, c.calls) << c.message.id;
    const LoopEffect effect = Drain(loop);
    EXPECT_EQ(effect.painted, c.painted) << c.message.id;
    EXPECT_EQ(effect.quit, c.quit) << c.message.id;
  }
}

TEST(RouteMessage, NothingReachesAMissingConsole) {
  using namespace platform;
  // With a console present, each of these leads to a console call in the table above, so each
  // would need the pointer that is null here.
  const Message messages[] = {{WM_SURFACE_CONTROL, 1, 1},
                              {WM_DECK_NOTIFY, 6, 1},
                              {WM_SAMPLE_NOTIFY, 11, 0},
                              {WM_TEMPO_READY, 22, 0},
                              {WM_DISPLAY_TICK, 0, 0},
                              {kMsgPaint, 0, 0},
                              {kMsgStorageChange, kStorageArrived, kDevicePort}};
  for (const auto& m : messages) {
    MainLoop loop;
    EXPECT_TRUE(RouteMessage(nullptr, loop, m));  // handled, no crash
  }
}

TEST(RouteMessage, NoPaintBeforeReady) {
  RecordingConsole console;
  console.ready = false;
  platform::MainLoop loop;
  RouteMessage(&console, loop, {platform::kMsgPaint, 0, 0});
  EXPECT_TRUE(console.calls.empty());
}

TEST(Console, StorageNoticeBeforeStartUpIsIgnored) {
  Console console;
  platform::MainLoop loop;
  EXPECT_TRUE(
      RouteMessage(&console, loop, {platform::kMsgStorageChange, platform::kStorageArrived, platform::kDevicePort}));
  // The notice is still reported as handled, but it must not create the browser ahead of Init.
  EXPECT_EQ(console.browser, nullptr);
}

TEST(Console, ReadyOnlyAfterInitAndTheRootIsScannedAtOnceAndOnEveryStorageNotice) {
  Console console;
  EXPECT_FALSE(console.Ready());
  platform::MainLoop loop;
  EXPECT_EQ(console.Init(&loop), 1);
  EXPECT_TRUE(console.Ready());
  // An ASSERT, because the lines below dereference the browser.
  ASSERT_NE(console.browser, nullptr);
  EXPECT_TRUE(console.browser->WaitForScans(1, 20000));  // the first root scan, without any notice
  // Read before the notice is sent. If it were read afterwards, the new scan might already be
  // counted, and waiting for scans + 1 would then need yet another one.
  const uint64_t scans = console.browser->ScansCompleted();
  RouteMessage(&console, loop, {platform::kMsgStorageChange, platform::kStorageArrived, platform::kDevicePort});
  EXPECT_TRUE(console.browser->BrowsePath().Equals(u"\\"));
  EXPECT_TRUE(console.browser->WaitForScans(scans + 1, 20000));
  // Called while the loop given to Init still exists: loop is declared after console, so it is
  // destroyed first.
  console.Shutdown();
  EXPECT_FALSE(console.Ready());
}

}  // namespace
