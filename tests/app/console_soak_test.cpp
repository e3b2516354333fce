// A long random session: tens of thousands of controls of both halves with
// loads, sample slots, browser keys, display updates, power-off and resume,
// while the decks, slots and scan threads run. Run under the sanitizers it
// shows the threads' manners; the run also measures how long each handler
// held the UI thread and prints the longest (the bound is one audio block,
// 11.6 ms, on an unloaded machine; a shared or sanitized one only reports).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "app/control_values.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using namespace surface;
using Clock = std::chrono::steady_clock;

#ifndef TAVREL_SOAK_CONTROLS
#define TAVREL_SOAK_CONTROLS 30000
#endif
constexpr int kControls = TAVREL_SOAK_CONTROLS;
constexpr int kPowerEvery = 7000;  // a power-off (and resume) now and then
constexpr int kPaintEvery = 25;

// The ids a handler reads, with the values they take.
struct ControlKind {
  int32_t id;
  int32_t low, high;
};
// clang-format off
constexpr ControlKind kKinds[] = {
    {JOG_A, -20, 20}, {JOG_B, -20, 20}, {JOG_TOUCH_A, 0, 1}, {JOG_TOUCH_B, 0, 1},
    {PITCH_A, 0, 63}, {PITCH_B, 0, 63}, {GAIN_A, 0, 63}, {GAIN_B, 0, 63},
    {EQ_HIGH_A, 0, 63}, {EQ_MID_A, 0, 63}, {EQ_LOW_A, 0, 63}, {EQ_HIGH_B, 0, 63}, {EQ_MID_B, 0, 63}, {EQ_LOW_B, 0, 63},
    {CHANNEL_A, 0, 63}, {CHANNEL_B, 0, 63}, {CROSSFADER, 0, 63}, {XFADER_CURVE, 0, 1}, {CUE_MIX, 0, 63},
    {FX_KNOB1_A, 0, 63}, {FX_KNOB2_A, 0, 63}, {FX_KNOB1_B, 0, 63}, {FX_KNOB2_B, 0, 63},
    {SAMPLE_SELECT_A, -1, 1}, {SAMPLE_SELECT_B, -1, 1}, {SAMPLE_VOLUME_A, 0, 63}, {SAMPLE_VOLUME_B, 0, 63},
    {BROWSE, -1, 1}, {MODEL, 116, 118}, {0, -127, 127}, {255, -127, 127},
    // Buttons weigh more: each stands for all codes 1-43 but power.
    {BUTTON_A, 1, 43}, {BUTTON_B, 1, 43}, {BUTTON_A, 1, 43}, {BUTTON_B, 1, 43},
    {BUTTON_A, 1, 43}, {BUTTON_B, 1, 43}, {BUTTON_A, 1, 43}, {BUTTON_B, 1, 43},
};
// clang-format on
constexpr int32_t kValidFrameIds[] = {16, 144, 18, 19, 20, 21, 22, 146, 147, 148, 149, 150, 160};

struct Timing {
  double longestMs = 0;
  std::string what;
  std::vector<double> all;
  void Add(double ms, const std::string& label) {
    all.push_back(ms);
    if (ms > longestMs) {
      longestMs = ms;
      what = label;
    }
  }
};

TEST(ConsoleSoak, RandomControlsOfBothHalvesWithLoadsSamplesBrowserAndPowerOff) {
  ConsoleSession s;
  const char* names[] = {"Storage Card/Set/a.wav", "Storage Card/Set/b.wav", "Storage Card/Set/Sub/c.wav",
                         "Storage Card/Set/d.wav"};
  std::vector<WideString> tracks;
  for (size_t i = 0; i < std::size(names); ++i)
    tracks.push_back(s.WriteTrack(names[i], session::ClickTrack(100 + 10 * i, 6 + i)));
  s.Start();

  // The surface drains the line and checks every frame's id.
  std::atomic<bool> stop{false};
  std::atomic<int> badFrames{0}, frames{0};
  std::thread surfaceSide([&] {
    while (!stop.load()) {
      for (const auto& [id, value] : session::AsFrames(s.pty.Read(4, 50))) {
        ++frames;
        if (std::find(std::begin(kValidFrameIds), std::end(kValidFrameIds), id) == std::end(kValidFrameIds))
          ++badFrames;
      }
    }
  });

  std::mt19937 random(20261214);
  Timing timing;
  auto timed = [&](const std::string& label, const std::function<void()>& handler) {
    const auto start = Clock::now();
    handler();
    timing.Add(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), label);
  };
  auto deliver = [&] {
    // Each posted message is one handler call of the UI thread.
    s.loop.RunPending([&](const platform::Message& m) {
      if (m.id == WM_SURFACE_CONTROL && (m.lParam == kButtonPower)) return;  // a re-post never is power
      timed("message " + std::to_string(m.id) + " " + std::to_string(m.wParam),
            [&] { RouteMessage(&s.console, s.loop, m); });
    });
  };

  int powerOffs = 0, loads = 0;
  for (int i = 0; i < kControls; ++i) {
    if (i % kPowerEvery == kPowerEvery - 1) {
      s.Button(static_cast<int>(random() % 2), kButtonPower);  // not timed: it waits 200 ms by design
      ++powerOffs;
      continue;
    }
    if (random() % 200 == 0) {
      const int side = static_cast<int>(random() % 2);
      const WideString& path = tracks[random() % tracks.size()];
      timed("load", [&] { loads += s.console.LoadTrack(side, path); });
    }
    const ControlKind& kind = kKinds[random() % std::size(kKinds)];
    int32_t value = kind.low + static_cast<int32_t>(random() % static_cast<uint32_t>(kind.high - kind.low + 1));
    if ((kind.id == BUTTON_A || kind.id == BUTTON_B) && value == kButtonPower) value = kButtonPlayPause;
    timed("control " + std::to_string(kind.id) + " " + std::to_string(value),
          [&] { s.console.OnSurfaceControl(kind.id, value); });
    deliver();
    if (i % kPaintEvery == 0) timed("paint", [&] { s.console.Paint(); });
  }
  // Still a console: a load and play light the play lamp.
  ASSERT_EQ(s.console.LoadTrack(0, tracks[0]), 1);
  ASSERT_TRUE(s.console.engine->track(0)->WaitUntilDecoded(session::kWaitMs));
  if (!s.console.engine->deck(0)->paused()) s.Button(0, kButtonPlayPause);
  s.Button(0, kButtonPlayPause);
  EXPECT_FALSE(s.console.engine->deck(0)->paused());
  EXPECT_EQ(s.console.lampBytes[0] & 0x08, 0x08);

  stop = true;
  surfaceSide.join();
  std::sort(timing.all.begin(), timing.all.end());
  const double p99 = timing.all[timing.all.size() * 99 / 100];
  std::printf("soak: %d controls, %d loads, %d power-offs, %d frames; handler time p99 %.3f ms, longest %.3f ms (%s)\n",
              kControls, loads, powerOffs, frames.load(), p99, timing.longestMs, timing.what.c_str());
  RecordProperty("longest_handler_ms", std::to_string(timing.longestMs));
  EXPECT_EQ(badFrames.load(), 0);
  EXPECT_GT(frames.load(), 1000);
  EXPECT_GT(loads, 10);
  EXPECT_EQ(powerOffs, kControls / kPowerEvery);
}

}  // namespace
