// The termios port, the receive thread and the hand-over to the main loop,
// on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/linetest/line_cases.h"
#include "tests/linetest/test_pty.h"
#include "tools/linetest/line_port.h"
#include "tools/linetest/main_loop_inbox.h"
#include "tools/linetest/receive_thread.h"

namespace {

using linetest::LinePort;
using linetest::LineSettings;
using linetest::Parity;
using linetest::StopBits;
using Bytes = std::vector<uint8_t>;

constexpr LineSettings k8N1{115200, 8, StopBits::kOne, Parity::kNone};
// Short time-outs keep a read that finds nothing quick.
constexpr linetest::ReadTimeouts kQuick{20, 0, 50};

// Returns null when the open or either set-up step fails, and resetting the pointer closes a
// half-configured port. Callers therefore need just one null check.
std::unique_ptr<LinePort> OpenConfigured(const TestPty& pty) {
  auto port = LinePort::Open(pty.path());
  if (port && (!port->Configure(k8N1) || !port->SetReadTimeouts(kQuick))) port.reset();
  return port;
}

TEST(LinetestLinePort, IsHeldByOneOpenAtATime) {
  TestPty pty;
  ASSERT_TRUE(pty.ok());
  auto first = LinePort::Open(pty.path());
  ASSERT_NE(first, nullptr);
  // The unnamed result is destroyed at the end of the statement, so even an open that wrongly
  // succeeded would not linger into the checks below.
  EXPECT_EQ(LinePort::Open(pty.path()), nullptr) << "second open while held";
  // The test's slave descriptor comes from its own open() call, so its flock conflicts with the
  // one the port holds. LOCK_NB makes the call fail at once instead of blocking the test.
  EXPECT_NE(flock(pty.slave(), LOCK_EX | LOCK_NB), 0) << "other programs see the lock";
  first.reset();
  EXPECT_NE(LinePort::Open(pty.path()), nullptr) << "free again once closed";
  EXPECT_EQ(LinePort::Open("/dev/does-not-exist"), nullptr);
}

TEST(LinetestLinePort, SettingsReadBackFromTheDevice) {
  // A pseudo-terminal keeps the speed, stop bits and parity sense; its driver
  // forces 8 bits and clears the parity enable, having no line.
  constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB;
  for (const LineCase& c : kLineCases) {
    TestPty pty;
    ASSERT_TRUE(pty.ok());
    auto port = LinePort::Open(pty.path());
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->Configure(c.settings)) << c.what;
    termios t{};
    // Line settings belong to the terminal and not to a descriptor, so the test's own slave
    // descriptor shows what Configure set through the port's.
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & kKept, c.framing & kKept) << c.what;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.what;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << c.what;
  }
  TestPty pty;
  auto port = LinePort::Open(pty.path());
  ASSERT_NE(port, nullptr);
  // The termios flag CSTOPB chooses between one and two stop bits, so a request for 1.5 must fail
  // rather than be rounded to a neighbour.
  EXPECT_FALSE(port->Configure({115200, 8, StopBits::kOneAndHalf, Parity::kNone}));
}

TEST(LinetestLinePort, ReadsWritesPurgesAndReportsAHangUp) {
  TestPty pty;
  ASSERT_TRUE(pty.ok());
  auto port = OpenConfigured(pty);
  ASSERT_NE(port, nullptr);
  linetest::StopEvent stop;
  uint8_t buffer[64];

  EXPECT_EQ(port->Write(Bytes{0x41, 0x54}.data(), 2), 2u);
  EXPECT_EQ(pty.Receive(200), (Bytes{0x41, 0x54}));

  pty.Send({0x41, 0x42, 0x0D, 0x0A});
  // Read returns the byte count, 0 when the time-outs pass or a stop is signalled, and -1 once the
  // line has hung up. The steps below go through these results in turn.
  ASSERT_EQ(port->Read(buffer, sizeof buffer, stop), 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x41, 0x42, 0x0D, 0x0A}));
  EXPECT_EQ(port->Read(buffer, sizeof buffer, stop), 0) << "nothing within the time-outs";

  pty.Send({1, 2, 3});
  // The capacity of 2 leaves the third byte queued, and the next read must return it by itself.
  ASSERT_EQ(port->Read(buffer, 2, stop), 2) << "never more than asked";
  ASSERT_EQ(port->Read(buffer, sizeof buffer, stop), 1);
  EXPECT_EQ(buffer[0], 3);

  pty.Send({9, 9});
  pty.Receive(50);  // let the bytes reach the slave's queue
  port->Purge();
  EXPECT_EQ(port->Read(buffer, sizeof buffer, stop), 0) << "purged";

  pty.Send({7});
  stop.Signal();
  // A byte is already waiting here, yet the signalled stop takes precedence and the byte is left
  // in the queue.
  EXPECT_EQ(port->Read(buffer, sizeof buffer, stop), 0) << "a signalled stop ends the read first";

  // A new event is needed because the first one has been signalled and would end this read as
  // well.
  linetest::StopEvent fresh;
  EXPECT_EQ(port->Read(buffer, sizeof buffer, fresh), 1) << "the byte stayed for the next read";
  // Has to come last, since the pseudo-terminal's far end cannot be reopened. The pending byte was
  // read first, so what remains for the next read is the hang-up.
  pty.CloseMaster();
  EXPECT_EQ(port->Read(buffer, sizeof buffer, fresh), -1) << "hung up";
}

// Runs the context until `done` or five seconds pass.
template <class Done>
void Iterate(GMainContext* context, Done done) {
  // The caller must check the result itself, because this returns the same way on success and on
  // time-out. The iterations don't block, so the deadline is noticed even when no source ever
  // becomes ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
}

TEST(LinetestReceiveThread, BurstsReachTheMainLoopThreadWholeAndInOrder) {
  TestPty pty;
  ASSERT_TRUE(pty.ok());
  auto port = OpenConfigured(pty);
  ASSERT_NE(port, nullptr);
  // A private context keeps sources attached to the default one out of the test, and makes the
  // explicit iterations below the sole place where deliveries are dispatched.
  GMainContext* context = g_main_context_new();
  Bytes shown;
  size_t deliveries = 0;
  bool onMainThread = true;
  const std::thread::id mainThread = std::this_thread::get_id();
  {
    // The inbox lives in an inner block so that it is gone before the context is released. The
    // receiver is declared after it and so is destroyed first, which matters because the
    // receiver's callback posts into the inbox.
    linetest::MainLoopInbox inbox(
        [&](const uint8_t* bytes, size_t count) {
          // Once false this stays false, so a single delivery on a wrong thread fails the check
          // after the loop.
          onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
          shown.insert(shown.end(), bytes, bytes + count);
          ++deliveries;
        },
        context);
    auto receiver =
        linetest::ReceiveThread::Start(*port, [&](const uint8_t* bytes, size_t count) { inbox.Post(bytes, count); });
    ASSERT_NE(receiver, nullptr);

    // More than the kernel's tty buffer, in uneven writes, read while sent.
    Bytes sent(100000);
    // The values count up from 1 and wrap from 255 to 0, so a lost or repeated byte shifts
    // everything after it and shows in the comparison.
    std::iota(sent.begin(), sent.end(), uint8_t{1});
    for (size_t at = 0; at < sent.size();) {
      // Sizes run from 1 to 3000 without random numbers: at = 0 gives 1, then at = 1 gives 1 +
      // 7919 % 3000 = 1920. The minimum trims the last write to what is left.
      const size_t n = std::min(sent.size() - at, 1 + at * 7919 % 3000);
      pty.Send(Bytes(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + n)));
      at += n;
      // One non-blocking pass after each write lets batches through mid-stream; without it
      // everything could arrive in one delivery and the count check below would fail.
      g_main_context_iteration(context, FALSE);
    }
    // Uses >= so that surplus bytes also end the wait; the comparison that follows then reports
    // them.
    Iterate(context, [&] { return shown.size() >= sent.size(); });
    EXPECT_EQ(shown, sent);
    EXPECT_TRUE(onMainThread);
    EXPECT_GT(deliveries, 1u) << "delivered while the bytes streamed in";
    // Stopped before the next part, so the receive thread can't post while the test clears the
    // list and posts by hand.
    receiver->Stop();

    // Posted and not yet dispatched: a flush hands it out at once.
    shown.clear();
    inbox.Post(Bytes{0x41}.data(), 1);
    inbox.Flush();
    EXPECT_EQ(shown, Bytes{0x41});
    // The earlier post may have left a source scheduled on the context. Running until nothing is
    // dispatched proves that such a source finds the inbox empty.
    while (g_main_context_iteration(context, FALSE)) {}
    EXPECT_EQ(shown, Bytes{0x41}) << "the flushed bytes are not delivered twice";
  }
  g_main_context_unref(context);
}

TEST(LinetestReceiveThread, StopCutsALongReadShort) {
  TestPty pty;
  ASSERT_TRUE(pty.ok());
  auto port = LinePort::Open(pty.path());
  ASSERT_NE(port, nullptr);
  // A read that would wait ten minutes for a first byte.
  ASSERT_TRUE(port->Configure(k8N1) && port->SetReadTimeouts({100, 0, 600000}));
  // Atomic because the receive thread increments it while the test thread polls it.
  std::atomic<int> batches{0};
  auto receiver = linetest::ReceiveThread::Start(*port, [&](const uint8_t*, size_t) { ++batches; });
  ASSERT_NE(receiver, nullptr);
  // One byte makes the first read return, which proves that the thread is running before Stop is
  // timed.
  pty.Send({0x41});
  const auto sent = std::chrono::steady_clock::now();
  while (batches.load() == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
    std::this_thread::yield();
  }
  ASSERT_EQ(batches.load(), 1);  // the thread is back in a read by now, most likely
  const auto start = std::chrono::steady_clock::now();
  receiver->Stop();
  // The limit is generous for a slow machine yet far below ten minutes, so a Stop that waited for
  // the read to time out would still fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  pty.Send({0x42});
  // Used as a 50 ms pause: nothing is expected on the master, but a thread that was still reading
  // would have time to hand out the byte.
  pty.Receive(50);
  EXPECT_EQ(batches.load(), 1) << "nothing is handed out after the stop";
}

}  // namespace
