#include "app/console.h"

#include "app/messages.h"
#include "link/lamp_map.h"
#include "link/protocol.h"
#include "link/surface_parser.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/options.h"

using platform::DebugLine;
using platform::LogLevel;

namespace {
constexpr uint32_t kSurfaceBaud = 38400;
constexpr uint32_t kGreetingSettleMs = 500;  // the surface sets itself up before its lamps arrive
constexpr uint32_t kPowerOffGapMs = 100;     // between the dark lamps, the closing frame and suspend
constexpr char16_t kVersionText[] = u"Version V1.10.";
}  // namespace

Console::Console() = default;

Console::~Console() = default;

int Console::Init(platform::MainLoop* loop) {
  loop_ = loop;
  // Without the port the console runs on; the surface is then simply silent.
  link = std::make_unique<surface::ControlLink>(&surface::ParseSurfaceBytes, static_cast<MessagePoster*>(loop),
                                                "COM2:", kSurfaceBaud, loop);
  // The splash stays on the screen until the screens are drawn.
  ui::InitDisplay(display, nullptr, loop ? loop->window() : nullptr, loop);
  SetUpStatusLine();
  ShowStatus(kVersionText);
  LoadSkinSurfaces();
  engine = std::make_unique<AudioEngine>(static_cast<MessagePoster*>(loop), model, &waveform[0], &waveform[1]);
  SetUpScreenObjects();
  GreetSurface();
  for (int half = 0; half < kHalves; ++half) RedrawPads(half);
  rootScanEvent.Signal();  // the first scan of the storage root
  ready = 1;
  startTick = platform::TickMs();
  SetScreen(1);
  return 1;
}

void Console::Shutdown() {
  ready = 0;
  engine.reset();
  loop_ = nullptr;
}

bool Console::WriteScreenshot(const std::string& path, std::string* error) const {
  if (!display.display || display.primary == nullptr) {
    if (error) *error = "no screen";
    return false;
  }
  return display.display->WriteScreenshot(platform::ScreenshotFile(path, platform::TickMs()), error);
}

void Console::OnSurfaceControl(int32_t id, int32_t value) {
  DebugLine(LogLevel::Trace, "surface control %d value %d", id, value);
}

void Console::OnDeckNotify(int32_t code, int32_t deck) {
  DebugLine(LogLevel::Trace, "deck notice %d deck %d", code, deck);
}

void Console::OnSampleNotify(int32_t code, int32_t slot) {
  DebugLine(LogLevel::Trace, "sample notice %d slot %d", code, slot);
}

void Console::OnTempoReady(int32_t code, int32_t deckIndex) {
  DebugLine(LogLevel::Trace, "tempo ready %d deck %d", code, deckIndex);
}

void Console::OnDisplayTick() {}

// TODO: the position bars, time labels and blinking lamps arrive with the deck handlers.
void Console::UpdateDeckDisplays() {}

void Console::BlinkLamps() {}

void Console::OnStorageNotice() {
  browsePath = u"\\";
  rootScanEvent.Signal();
}

void Console::SendFrame(uint8_t id, uint8_t value) {
  if (link == nullptr) return;
  const surface::Frame frame = surface::BoardFrame(id, value);
  link->Write(frame.data(), surface::kFrameBytes);
}

void Console::SetLamp(int32_t lampNumber, int32_t on) {
  surface::LampLocation lamp;
  if (!surface::FindLamp(lampNumber, &lamp)) return;
  uint8_t& byte = lampBytes[lamp.byteIndex];
  byte = on != 0 ? static_cast<uint8_t>(byte | lamp.mask) : static_cast<uint8_t>(byte & ~lamp.mask);
  SendFrame(lamp.frameId, byte);
  LightScreenTwin(lamp, on != 0);
}

void Console::GreetSurface() {
  SendFrame(surface::kGreetingLeftId, 0);
  SendFrame(surface::kGreetingRightId, 0);
  // The pause lets a connected surface set itself up; with none there is
  // nobody to wait for, and start-up should not stall.
  if (link != nullptr && link->IsOpen()) platform::SleepMs(kGreetingSettleMs);
  for (int i = 0; i < surface::kLampBytes; ++i) SendFrame(surface::LampFrameId(i), lampBytes[i]);
}

void Console::SendPowerOffFrames() {
  for (int i = 0; i < surface::kLampBytes; ++i) SendFrame(surface::LampFrameId(i), 0);
  platform::SleepMs(kPowerOffGapMs);
  SendFrame(surface::kPowerOffId, 0);
  platform::SleepMs(kPowerOffGapMs);
}
