// A whole console for the scenario tests: started on a pseudo-terminal that
// stands in for the surface's "COM2:", on a temporary device root with
// generated tracks, its sound going to null outputs or to captures. The test
// thread is the console's UI thread: it hands controls to the console, pumps
// the messages the console's threads post, and reads the frames the surface
// receives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/window_proc.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/tone.h"
#include "tests/link/pty.h"

namespace session {

using Frames = std::vector<std::pair<int, int>>;  // (id, value) as the surface receives them
constexpr int kWaitMs = 20000;                    // a bound for conditions; they take far less

inline std::vector<uint8_t> BoardBytes(const Frames& frames) {
  std::vector<uint8_t> bytes;
  for (auto [id, value] : frames) bytes.insert(bytes.end(), {0xAA, uint8_t(id), uint8_t(value), 0xFF});
  return bytes;
}

inline Frames AsFrames(const std::vector<uint8_t>& bytes) {
  Frames frames;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    EXPECT_EQ(bytes[i], 0xAA);
    EXPECT_EQ(bytes[i + 3], 0xFF);
    frames.push_back({bytes[i + 1], bytes[i + 2]});
  }
  return frames;
}

// A stereo tone of `seconds`, optionally after `silenceSeconds` of silence.
inline std::vector<int16_t> ToneTrack(double hz, double seconds, double silenceSeconds = 0, double amplitude = 8000) {
  std::vector<int16_t> s(2 * test_signal::FramesIn(silenceSeconds, fixtures::kRate), 0);
  const std::vector<int16_t> tone =
      test_signal::Tone(hz, fixtures::kRate, 2, test_signal::FramesIn(seconds, fixtures::kRate), amplitude);
  s.insert(s.end(), tone.begin(), tone.end());
  return s;
}

// Clicks every beat at `bpm` (a tempo the analysis finds), `seconds` long.
inline std::vector<int16_t> ClickTrack(double bpm, double seconds) {
  std::vector<int16_t> s(2 * test_signal::FramesIn(seconds, fixtures::kRate), 0);
  const double beatFrames = 60.0 * fixtures::kRate / bpm;
  for (double at = 0; at < static_cast<double>(s.size() / 2); at += beatFrames) {
    for (size_t f = static_cast<size_t>(at); f < static_cast<size_t>(at) + 2000 && f < s.size() / 2; ++f) {
      const auto v =
          static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000.0 * double(f) / fixtures::kRate));
      s[2 * f] = s[2 * f + 1] = v;
    }
  }
  return s;
}

// A window that keeps every picture the console shows on it, with the number
// of bytes the console had sent to the surface by then (`sentBefore`).
class RecordingWindow : public platform::Window {
 public:
  struct Shown {
    std::vector<uint16_t> pixels;
    size_t framesSentBytes = 0;
  };
  explicit RecordingWindow(std::function<size_t()> sentBytes) : sentBytes_(std::move(sentBytes)) {}
  void PumpEvents(platform::MainLoop&) override {}
  void Present(const uint16_t* pixels, int width, int height, int pitchBytes) override {
    Shown shown;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) + y * pitchBytes);
      shown.pixels.insert(shown.pixels.end(), row, row + width);
    }
    shown.framesSentBytes = sentBytes_();
    shows.push_back(std::move(shown));
  }
  void ShowMessageBox(const std::string&, const std::string&) override {}
  std::vector<Shown> shows;

 private:
  std::function<size_t()> sentBytes_;
};

class ConsoleSession {
 public:
  // `options` may name a suspend command, a backlight and the like; the port
  // and the audio outputs are the session's own.
  // `window` (optional) is where the console's display is shown.
  explicit ConsoleSession(platform::HostOptions options = {}, std::unique_ptr<platform::Window> window = nullptr)
      : loop(std::move(window)) {
    EXPECT_TRUE(pty.ok());
    options.ports.push_back({2, pty.slavePath()});
    if (options.audioMain.empty()) options.audioMain = "null";
    if (options.audioMonitor.empty()) options.audioMonitor = "null";
    platform::SetCurrentOptions(options);
    std::filesystem::create_directories(root.Host("NandFlash"));
  }
  ~ConsoleSession() {
    if (started_) console.Shutdown();
    for (int id = 0; id < platform::kWaveDeviceCount; ++id) platform::SetWaveOutput(id, nullptr);
    platform::SetCurrentOptions({});
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Starts the console; the greeting's pause passes quickly. Returns: the
  // frames of the greeting.
  Frames Start() {
    platform::SetTimeScale(20);
    console.Init(&loop);
    platform::SetTimeScale(1);
    started_ = true;
    EXPECT_TRUE(console.link->IsOpen());
    return AsFrames(pty.Read(12 * 4));
  }

  // A control as the surface reports it, handled at once (no queue), then
  // whatever the console posted to itself meanwhile.
  void Control(int32_t id, int32_t value) {
    console.OnSurfaceControl(id, value);
    Pump();
  }
  void Button(int side, int32_t code) { Control(side == 0 ? surface::BUTTON_A : surface::BUTTON_B, code); }
  // A control sent by the surface over the serial line: the console's reader
  // thread posts it, and it is handled in the loop's order with whatever was
  // posted before it. Returns once it was handled (and what it posted).
  void Send(int32_t id, int32_t value) {
    const uint64_t before = controlsHandled_;
    const surface::Frame frame = surface::SurfaceFrame(static_cast<uint8_t>(id), value);
    ASSERT_TRUE(pty.WriteAll(frame.data(), frame.size()));
    ASSERT_TRUE(PumpUntil([&] { return controlsHandled_ > before; }));
    Pump();
  }
  void SendButton(int side, int32_t code) { Send(side == 0 ? surface::BUTTON_A : surface::BUTTON_B, code); }
  // Delivers what the console's threads have posted so far.
  void Pump() {
    loop.RunPending([this](const platform::Message& m) {
      RouteMessage(&console, loop, m);
      if (m.id == WM_SURFACE_CONTROL) ++controlsHandled_;
    });
  }
  // Waits until `done` holds without handling anything: what the console's
  // threads post meanwhile waits in the queue, as behind a busy UI thread.
  // Returns: whether it did within kWaitMs.
  static bool WaitWithoutPumping(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(1000);
    }
    return true;
  }
  // Pumps until `done` holds. Returns: whether it did within kWaitMs.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      usleep(1000);
    }
    return true;
  }

  // The frames that arrived at the surface; `quietMs` of silence ends them.
  Frames Received(int quietMs = 30) {
    std::vector<uint8_t> bytes;
    while (!pty.Silent(quietMs)) {
      const std::vector<uint8_t> more = pty.Read(4, quietMs);
      if (more.empty()) break;
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return AsFrames(bytes);
  }

  // A WAV on the device; returns its device path.
  WideString WriteTrack(const std::string& relative, const std::vector<int16_t>& samples) const {
    return root.Wav(relative, 2, fixtures::kRate, samples);
  }
  // Loads, waits until the whole track is decoded and takes the deck's
  // first notices (a new deck's wheel is released) and the load's frames.
  void LoadReady(int side, const WideString& path) {
    ASSERT_EQ(console.LoadTrack(side, path), 1);
    Track& track = *console.engine->track(side);
    ASSERT_TRUE(track.WaitUntilDecoded(kWaitMs));
    Pump();
    Received();
  }
  Deck& DeckOf(int side) { return *console.engine->deck(side); }

  PtyPair pty;
  fixtures::DeviceFolder root;
  platform::MainLoop loop;
  Console console;

 private:
  bool started_ = false;
  uint64_t controlsHandled_ = 0;
};

}  // namespace session
