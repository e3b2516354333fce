// The console's side of the surface link: the frames it sends at start-up,
// for lamps and at power-off, and running on without a port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/messages.h"
#include "platform/clock.h"
#include "tests/link/pty.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BoardFrames(const std::vector<std::pair<int, int>>& frames) {
  Bytes bytes;
  for (auto [id, value] : frames) bytes.insert(bytes.end(), {0xAA, uint8_t(id), uint8_t(value), 0xFF});
  return bytes;
}

// A console started up on a pseudo-terminal standing in for "COM2:".
class ConsoleOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    pty.MapPort(2);
    platform::SetTimeScale(20);  // the start-up pause passes quickly
    console.Init(&loop);
    platform::SetTimeScale(1);
    ASSERT_TRUE(console.link->IsOpen());
    greeting = pty.Read(12 * 4);
  }
  void TearDown() override { console.Shutdown(); }

  PtyPair pty;
  platform::MainLoop loop;
  Console console;
  Bytes greeting;
};

TEST_F(ConsoleOnPty, StartUpGreetsBothHalvesThenClearsEveryLampByte) {
  EXPECT_EQ(greeting, BoardFrames({{16, 0},
                                   {144, 0},
                                   {18, 0},
                                   {19, 0},
                                   {20, 0},
                                   {21, 0},
                                   {22, 0},
                                   {146, 0},
                                   {147, 0},
                                   {148, 0},
                                   {149, 0},
                                   {150, 0}}));
}

TEST_F(ConsoleOnPty, SurfaceFramesReachTheConsoleQueue) {
  ASSERT_TRUE(pty.WriteAll({0x55, 0x33, 0x22, 0xFF}));
  int64_t id = -1, value = 0;
  loop.DestroyAfter(10000);  // a safety net only
  loop.Run([&](const platform::Message& m) {
    if (m.id == platform::kMsgDestroy) loop.PostQuit(1);
    if (m.id != WM_SURFACE_CONTROL) return;
    id = m.wParam;
    value = m.lParam;
    loop.PostQuit(0);
  });
  EXPECT_EQ(id, 51);
  EXPECT_EQ(value, 34);
}

TEST_F(ConsoleOnPty, LampsSendTheirWholeByteEveryTime) {
  struct Step {
    int32_t lamp;
    int32_t on;
    std::vector<std::pair<int, int>> frames;  // what the surface receives
  } steps[] = {
      {8, 1, {{19, 0x02}}},  // bit 0 of byte 1 is unused
      {9, 7, {{19, 0x06}}},  // any non-zero value lights
      {9, 1, {{19, 0x06}}},  // already lit: sent again
      {8, 0, {{19, 0x04}}},
      {8, 0, {{19, 0x04}}},  // already dark: sent again
      {129, 1, {{150, 0x01}}},
      {136, 1, {{150, 0x81}}},
      {3, 1, {{18, 0x08}}},
      {37, 1, {}},  // outside the map: nothing
      {99, 1, {}},
      {137, 1, {}},
      {-1, 1, {}},
      {103, 1, {{146, 0x08}}},
  };
  for (const Step& s : steps) {
    console.SetLamp(s.lamp, s.on);
    const Bytes expected = BoardFrames(s.frames);
    if (expected.empty()) {
      EXPECT_TRUE(pty.Silent(20)) << "lamp " << s.lamp;
    } else {
      EXPECT_EQ(pty.Read(expected.size()), expected) << "lamp " << s.lamp;
    }
  }
  EXPECT_EQ(console.lampBytes[1], 0x04);
  EXPECT_EQ(console.lampBytes[9], 0x81);
}

TEST_F(ConsoleOnPty, PowerOffDarkensAllLampsThenSendsTheClosingFrameLater) {
  console.SetLamp(3, 1);
  console.SetLamp(131, 1);
  ASSERT_EQ(pty.Read(8).size(), 8u);
  const auto start = std::chrono::steady_clock::now();
  console.SendPowerOffFrames();
  const Bytes dark = pty.Read(40);
  EXPECT_EQ(dark, BoardFrames(
                      {{18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0}, {146, 0}, {147, 0}, {148, 0}, {149, 0}, {150, 0}}));
  EXPECT_EQ(pty.Read(4), BoardFrames({{160, 0}}));
  // Two 100 ms pauses: after the dark lamps and after the closing frame.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  EXPECT_TRUE(pty.Silent(20));
  EXPECT_EQ(console.lampBytes[0], 0x08);  // the cached bytes are kept
  EXPECT_EQ(console.lampBytes[9], 0x04);
}

TEST(ConsoleWithoutPort, StartsAndSendsNothingWhileLampsStillChange) {
  platform::HostOptions options;
  options.ports.push_back({2, "/no/such/port"});
  platform::SetCurrentOptions(options);
  platform::MainLoop loop;
  Console console;
  EXPECT_EQ(console.Init(&loop), 1);
  EXPECT_EQ(console.ready, 1);
  EXPECT_FALSE(console.link->IsOpen());
  console.SetLamp(8, 1);
  console.SendPowerOffFrames();
  EXPECT_EQ(console.lampBytes[1], 0x02);
  console.Shutdown();
}

// The program itself, without its port: it says so once and runs on.
TEST(ConsoleWithoutPort, ProgramLogsTheMissingPortOnceAndRunsOn) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavrel-noport-" + std::to_string(getpid()));
  fs::create_directories(dir / "root");
  const fs::path out = dir / "out.txt";
  const std::string cmd = "env -i HOME=" + dir.string() + " " TAVREL_BIN " --headless --run-for 300 --root " +
                          (dir / "root").string() + " --port COM2:=/no/such/port >" + out.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  const std::string log = text.str();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  const std::string line = "Open Serial Port FAILED!(COM2:)";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("console stopped"), std::string::npos) << log;  // it ran on to the end
}

}  // namespace
