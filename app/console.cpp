#include "app/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/control_values.h"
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
constexpr int32_t kMsPerSecond = 1000, kSecondsPerMinute = 60, kMsPerMinute = 60000, kMsPerTenth = 100;
}  // namespace

Console::Console() = default;

Console::~Console() = default;

int Console::Init(platform::MainLoop* loop) {
  loop_ = loop;
  // Without the port the console runs on; the surface is then simply silent.
  link = std::make_unique<surface::ControlLink>(&surface::ParseSurfaceBytes, static_cast<MessagePoster*>(loop),
                                                "COM2:", kSurfaceBaud, loop);
  OpenBacklight();
  // The splash stays on the screen until the screens are drawn.
  ui::InitDisplay(display, nullptr, loop ? loop->window() : nullptr, loop);
  SetUpStatusLine();
  EnforceTouchCalibration();
  ShowStatus(kVersionText);
  LoadSkinSurfaces();
  engine =
      std::make_unique<AudioEngine>(static_cast<MessagePoster*>(loop), RoutingFor(model), &waveform[0], &waveform[1]);
  engine->SetOutputBlocks(platform::CurrentOptions().outputBlocks);
  tagReader = std::make_unique<library::TagReader>(static_cast<MessagePoster*>(loop));
  trackStore = std::make_unique<TrackSettingsStore>();
  trackStore->StartAutoSave();
  SetUpScreenObjects();
  browser = std::make_unique<library::StorageBrowser>(
      library::BrowserWidgets{&fileList, &playlistList, &pathLabel, &explorerButton, &playlistButton},
      trackStore.get());
  GreetSurface();
  for (int side = 0; side < kHalves; ++side) RedrawPads(side);
  browser->Start();  // both scan threads and the first scan of the storage root
  ready = 1;
  startTick = platform::TickMs();
  SetScreen(1);
  return 1;
}

void Console::Shutdown() {
  ready = 0;
  // The scan threads first: they fill the lists and read the store.
  if (browser) browser->Stop();
  browser.reset();
  engine.reset();
  tagReader.reset();
  if (trackStore) {
    // Changes of the last seconds are still waiting for the background save.
    trackStore->StopAutoSave();
    trackStore->Save();
  }
  trackStore.reset();
  backlight.reset();
  screenshots_.reset();  // the pictures taken are written first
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
  using namespace surface;
  DebugLine(LogLevel::Trace, "surface control %d value %d", id, value);
  // The controls without a twin, and the right-half ids used for other controls.
  switch (id) {
    case MODEL: OnModel(value); return;
    case XFADER_CURVE: OnCrossfaderCurve(value); return;
    case CROSSFADER: OnCrossfader(value); return;
    case CUE_MIX: OnCueMix(value); return;
    case BROWSE: OnBrowse(value); return;
    default: break;
  }
  if (id < 0 || id >= 2 * kRightHalfOffset) return;
  const int side = id >= kRightHalfOffset ? 1 : 0;
  switch (id - side * kRightHalfOffset) {
    case JOG_A: OnJog(side, value); break;
    case JOG_TOUCH_A: OnJogTouch(side, value); break;
    case PITCH_A: OnPitchFader(side, value); break;
    case BUTTON_A:
      if (value >= kFirstButtonCode && value <= kLastButtonCode) OnButton(side, value);
      break;
    case GAIN_A: OnGain(side, value); break;
    case EQ_HIGH_A: OnEq(side, DeckSettings::kEqHigh, value); break;
    case EQ_MID_A: OnEq(side, DeckSettings::kEqMid, value); break;
    case EQ_LOW_A: OnEq(side, DeckSettings::kEqLow, value); break;
    case CHANNEL_A: OnChannelFader(side, value); break;
    case FX_KNOB1_A: OnEffectKnob(side, 1, value); break;
    case FX_KNOB2_A: OnEffectKnob(side, 2, value); break;
    case SAMPLE_SELECT_A: OnSampleSelect(side, value); break;
    case SAMPLE_VOLUME_A: OnSampleVolume(side, value); break;
    default: break;  // not a control, or BROWSE's and MODEL's right twins
  }
}

void Console::OnButton(int side, int32_t code) {
  if (code == surface::kButtonPower) {
    PowerOff();
    return;
  }
  if (OnTransportButton(side, code)) return;
  if (OnEffectSamplerButton(side, code)) return;
  if (OnScreenButton(side, code)) return;
  OnBrowserButton(side, code);
}

void Console::OnDisplayTick() {
  UpdateDeckDisplays();
  BlinkLamps();
}

void Console::OnStorageNotice() {
  if (browser) browser->OnStorageChanged();
}

std::u16string LabelText(const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const size_t count = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
  return std::u16string(text, text + count);
}

std::u16string PitchText(float percent) { return LabelText("%.2f%%", static_cast<double>(percent)); }
std::u16string BpmText(float bpm) { return FormatBpm(bpm); }

std::u16string MinutesSecondsText(int32_t ms) {
  const int32_t t = std::max(ms, 0);
  const int32_t minutes = t / kMsPerMinute;
  return LabelText("%02d:%02d", minutes, t / kMsPerSecond - minutes * kSecondsPerMinute);
}

std::u16string TenthsText(int32_t ms) {
  const int32_t t = std::max(ms, 0);
  return LabelText("%02d", ((t - t / kMsPerSecond * kMsPerSecond) / kMsPerTenth) * 10);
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
