// The real serial port and ControlLink over a pseudo-terminal pair: the test
// is the surface on the master side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/control_link.h"
#include "link/protocol.h"
#include "link/surface_parser.h"
#include "platform/host.h"
#include "platform/main_loop.h"
#include "platform/serial_port.h"
#include "tests/link/pty.h"
#include "tests/link/recording_poster.h"

namespace {

using surface::ControlLink;

std::vector<uint8_t> Frames(const std::vector<Control>& controls) {
  std::vector<uint8_t> bytes;
  for (const Control& c : controls) {
    const surface::Frame f = surface::SurfaceFrame(static_cast<uint8_t>(c.id), static_cast<int32_t>(c.value));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

TEST(PtyLink, FramesFromTheSurfaceArriveOnTheConsoleQueueInOrder) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.MapPort(2);
  platform::MainLoop loop;
  ControlLink link(&surface::ParseSurfaceBytes, static_cast<MessagePoster*>(&loop), "COM2:", 38400, &loop);
  ASSERT_TRUE(link.IsOpen());

  std::vector<Control> sent;
  for (int i = 0; i < 60; ++i) sent.push_back({48 + i % 18, (i * 37) % 255 - 127});
  // One frame per write, as the surface sends them, so none is split.
  for (const Control& c : sent) ASSERT_TRUE(pty.WriteAll(Frames({c})));

  std::vector<Control> received;
  loop.DestroyAfter(10000);  // a safety net only; the loop ends when all arrived
  loop.Run([&](const platform::Message& m) {
    if (m.id == platform::kMsgDestroy) loop.PostQuit(1);
    if (m.id != WM_SURFACE_CONTROL) return;
    received.push_back({m.wParam, m.lParam});
    if (received.size() == sent.size()) loop.PostQuit(0);
  });
  EXPECT_EQ(received, sent);
}

TEST(PtyLink, WritesReachTheSurfaceByteExact) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.MapPort(2);
  RecordingPoster poster;
  ControlLink link(&surface::ParseSurfaceBytes, &poster, "COM2:", 38400, &poster);
  ASSERT_TRUE(link.IsOpen());
  const std::vector<uint8_t> frames = {0xAA, 0x13, 0x02, 0xFF, 0xAA, 0x96, 0x01, 0xFF};
  EXPECT_EQ(link.Write(frames.data(), 4), 4u);
  EXPECT_EQ(link.Write(frames.data() + 4, 4), 4u);
  EXPECT_EQ(pty.Read(8), frames);
  // Nothing the link wrote came back as received bytes (no echo on the line).
  EXPECT_TRUE(pty.Silent(50));
  EXPECT_TRUE(Controls(poster.posts()).empty());
}

TEST(PtyLink, SecondOpenOfAHeldDeviceIsRefusedUntilItIsReleased) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  std::string error;
  auto first = platform::OpenSerialPort(pty.slavePath(), &error);
  ASSERT_NE(first, nullptr) << error;
  auto second = platform::OpenSerialPort(pty.slavePath(), &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  first.reset();
  EXPECT_NE(platform::OpenSerialPort(pty.slavePath(), &error), nullptr) << error;
}

TEST(PtyLink, DevicesThatAreNoSerialPortAreRefusedCleanly) {
  struct Case {
    std::string path;
    const char* box;  // null: refused at open, logged only
  } cases[] = {
      {"/dev/null", "Unable to configure the serial port"},
      {"/no/such/device", nullptr},
      {"/tmp", nullptr},
  };
  for (const Case& c : cases) {
    platform::HostOptions options;
    options.ports.push_back({3, c.path});
    platform::SetCurrentOptions(options);
    std::vector<std::string> boxes;
    platform::SetMessageBoxSink([&](const std::string& text, const std::string&) { boxes.push_back(text); });
    testing::internal::CaptureStderr();
    RecordingPoster poster;
    ControlLink link(&surface::ParseSurfaceBytes, &poster, "COM3:", 38400, &poster);
    const std::string log = testing::internal::GetCapturedStderr();
    platform::SetMessageBoxSink(nullptr);
    EXPECT_FALSE(link.IsOpen()) << c.path;
    if (c.box != nullptr) {
      EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.path;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.path;
      EXPECT_NE(log.find("Open Serial Port FAILED!(COM3:)"), std::string::npos) << log;
    }
  }
}

TEST(PtyLink, ReadReturnsAtOnceAndWriteGivesUpWhenNobodyReads) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  std::string error;
  auto port = platform::OpenSerialPort(pty.slavePath(), &error);
  ASSERT_NE(port, nullptr) << error;
  ASSERT_TRUE(port->Configure(38400));
  ASSERT_TRUE(port->SetTimeouts(50));
  uint8_t buffer[16];
  EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);  // nothing buffered: no wait
  // The master never reads, so the line fills up; the write must come back.
  std::vector<uint8_t> big(1 << 20, 0x5A);
  const size_t accepted = port->Write(big.data(), big.size());
  EXPECT_LT(accepted, big.size());
}

int ThreadsOfThisProcess() {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

TEST(PtyLink, ReaderEndsByItselfWhenTheSurfaceHangsUp) {
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->ok());
  pty->MapPort(2);
  RecordingPoster poster;
  // A sanitizer's runtime starts a helper thread along with the program's first
  // thread; let that happen before counting.
  std::thread([] {}).join();
  const int before = ThreadsOfThisProcess();
  ControlLink link(&surface::ParseSurfaceBytes, &poster, "COM2:", 38400, &poster);
  ASSERT_TRUE(link.IsOpen());
  ASSERT_TRUE(pty->WriteAll(Frames({{51, 34}})));
  ASSERT_TRUE(poster.WaitUntil([](const std::vector<Posted>& p) { return p.size() == 1; }));
  pty.reset();  // the surface side goes away
  // The kernel offers no event for a thread's end, so look for it a while.
  int after = ThreadsOfThisProcess();
  for (int i = 0; i < 400 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    after = ThreadsOfThisProcess();
  }
  EXPECT_EQ(after, before) << "the reader goes on after a hang-up";
  EXPECT_EQ(Controls(poster.posts()), (std::vector<Control>{{51, 34}}));
}

// A flood of random bytes at full speed: the reader and parser survive it and
// post nothing that was not a well-framed control in the stream, in order.
TEST(PtyLink, RandomFloodPostsOnlyWellFramedControls) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.MapPort(2);
  std::mt19937 random(12345);
  std::vector<uint8_t> flood(10 << 20);
  for (auto& b : flood) b = static_cast<uint8_t>(random());
  const Control sentinel{0x20, 127};
  const std::vector<uint8_t> sentinelFrame = Frames({sentinel});
  ASSERT_EQ(std::search(flood.begin(), flood.end(), sentinelFrame.begin(), sentinelFrame.end()), flood.end());

  // Every well-framed window of the stream, in order: what may be posted.
  std::vector<uint8_t> stream = flood;
  stream.insert(stream.end(), sentinelFrame.begin(), sentinelFrame.end());
  std::vector<Control> windows;
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    if (stream[i] == 0x55 && stream[i + 3] == 0xFF)
      windows.push_back({stream[i + 1], surface::DecodeValue(stream[i + 2])});
  }

  RecordingPoster poster;
  ControlLink link(&surface::ParseSurfaceBytes, &poster, "COM2:", 38400, &poster);
  ASSERT_TRUE(link.IsOpen());
  std::thread writer([&] { pty.WriteAll(flood); });
  writer.join();
  // Once the flood is drained a whole frame arrives in one batch; repeat it
  // until one does.
  bool seen = false;
  for (int attempt = 0; attempt < 250 && !seen; ++attempt) {
    ASSERT_TRUE(pty.WriteAll(sentinelFrame));
    seen = poster.WaitUntil(
        [&](const std::vector<Posted>& p) {
          const std::vector<Control> c = Controls(p);
          return std::find(c.begin(), c.end(), sentinel) != c.end();
        },
        20);
  }
  ASSERT_TRUE(seen) << "the reader stopped during the flood";

  const std::vector<Control> posted = Controls(poster.posts());
  const auto firstSentinel = std::find(posted.begin(), posted.end(), sentinel);
  size_t w = 0;
  for (auto it = posted.begin(); it != firstSentinel; ++it) {
    while (w < windows.size() && !(windows[w] == *it)) ++w;
    ASSERT_LT(w, windows.size()) << "posted " << *it << " that is no frame of the stream (in order)";
    ++w;
  }
  for (auto it = firstSentinel; it != posted.end(); ++it) EXPECT_EQ(*it, sentinel);
  EXPECT_GT(firstSentinel - posted.begin(), 0);  // random data does hold frames; some got through
}

}  // namespace
