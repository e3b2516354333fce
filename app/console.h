// Console: the one application object. It owns everything the console runs and
// holds the state the control handlers and screens share. Only the UI thread
// touches it; other threads post messages (app/messages.h).
//
// Built so far: the state of the start-up record, the scan events, the ready
// flag, the storage notice, the control-surface link with its frames and lamps,
// the display with its splash, the audio engine, the four screens with every
// object on them (app/screen_objects.h) and their painting, and the handler
// entry points. Not built yet: the settings store, scan threads, and what the
// handlers do with their events; until then the handlers only log what
// reached them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/screen_objects.h"
#include "app/window_proc.h"
#include "audio/audio_engine.h"
#include "common/wide_string.h"
#include "link/control_link.h"
#include "link/lamp_map.h"
#include "platform/main_loop.h"
#include "platform/sync.h"
#include "ui/display_setup.h"
#include "ui/waveform_view.h"

class Console : public ConsoleEvents, public ScreenObjects {
 public:
  Console();
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts the console up; `loop` is where its threads post their notices.
  // Returns: 1 (always).
  int Init(platform::MainLoop* loop);
  // Releases what Init created. Called once, before the object is deleted.
  void Shutdown();

  // ConsoleEvents
  bool Ready() const override { return ready != 0; }
  void Paint() override;
  void OnSurfaceControl(int32_t id, int32_t value) override;
  void OnDeckNotify(int32_t code, int32_t deck) override;
  void OnSampleNotify(int32_t code, int32_t slot) override;
  void OnTempoReady(int32_t code, int32_t deckIndex) override;
  void OnDisplayTick() override;
  void OnStorageNotice() override;

  // The control surface. Frames go out at once, synchronously, each write
  // giving up after the link's 50 ms; with no link they go nowhere.
  // Thread: UI thread only (the lamp bytes have this one writer).
  void SendFrame(uint8_t id, uint8_t value);
  // Sets (any non-zero `on`) or clears one lamp (0-36 left, 100-136 right) and
  // sends its whole byte, also when the lamp already was in that state.
  // Other numbers do nothing.
  void SetLamp(int32_t lampNumber, int32_t on);
  // Start-up: greets both halves, waits 500 ms (when a surface is connected),
  // sends all ten lamp bytes.
  void GreetSurface();
  // Power-off: all lamps dark (the cached bytes stay), then the closing frame
  // 100 ms later, then 100 ms more for the surface to act on it.
  void SendPowerOffFrames();

  // Screens (app/screens.cpp). 1 deck screen, 2 waveform screen, 3 browser,
  // 4 shutdown. Asking for the current screen draws nothing; otherwise the
  // screen's background is copied over the whole display and every object of
  // that screen is drawn again at the next paint. Screen 4 is drawn at once.
  void SetScreen(int32_t screen);
  // The current screen's changed objects, in its drawing order.
  void PaintDeckScreen();
  void PaintWaveformScreen();
  // Puts `text` on the status line and draws it at once, whatever screen is
  // shown. A null text does nothing.
  void ShowStatus(const char16_t* text);
  // Sets the twelve sample pads of `half` (0 left, 1 right) from the slots:
  // playing, else recorded, else empty; framed where the half's cursor is.
  void RedrawPads(int half);
  // Sets the half's echo, flange and filter buttons from its track's effects:
  // the selected one marked, the ones that are on lit. Without a track nothing.
  void RedrawEffectButtons(int half);
  // The position bars and time labels (every paint, at most every 100 ms) and
  // the blinking lamps (every 500 ms).
  void UpdateDeckDisplays();
  void BlinkLamps();

  // The decks' waveform views: waveform[0] deck A, waveform[1] deck B.
  ui::WaveformView waveform[kHalves];
  // The audio engine, created by Init with the two waveform views (declared
  // after them, so it is gone before they are); null after Shutdown.
  std::unique_ptr<AudioEngine> engine;

  // Shared console state (32-bit values; the constructor sets the initial values).
  int32_t model = 0;       // surface model
  int32_t screenMode = 0;  // current screen 1-4; 0 until the first switch
  int32_t ready = 0;       // set as the last step of Init
  uint8_t lampBytes[10] = {};
  int32_t autoPlay[2] = {1, 1};
  int32_t cueArmed[2] = {0, 0};
  int32_t hotCueDeleteMode[2] = {0, 0};
  int32_t syncBlink = 0;
  int32_t xfaderCurve = 0;
  int32_t lastCrossfader = 0;
  int32_t lastPitchFader[2] = {0, 0};
  int32_t listFocus = 0;
  int32_t scanning = 0;
  int32_t scanAbort = 0;
  uint32_t startTick = 0;  // console tick at the end of Init

  WideString browsePath{u"\\"};  // folder shown in the folder list; ends with "\"
  WideString rootEntry;
  WideString playlistName{u"Please select a playlist(*.m3u) from explorer first."};
  WideString selectedName;
  WideString selectedPath;

  // Signalled to make the folder-scan thread scan browsePath.
  platform::AutoResetEvent folderScanEvent;
  // Signalled to make the root-scan thread rescan "\".
  platform::AutoResetEvent rootScanEvent;

  // Link to the control surface on "COM2:", opened by Init; never null after it.
  std::unique_ptr<surface::ControlLink> link;

  // The display, its primary surface and the skin the bitmaps come from.
  ui::DisplayState display;
  // Writes the screen as a PNG file. Returns: false with *error set.
  bool WriteScreenshot(const std::string& path, std::string* error) const;

 private:
  // Start-up of the screens (app/screen_setup.cpp): the status line first,
  // then the shared surfaces, then every object with its initial look.
  void SetUpStatusLine();
  void LoadSkinSurfaces();
  void SetUpScreenObjects();
  // The surface the background of screen 1-3 comes from.
  ui::Surface* ScreenBackground(int32_t screen);
  void PaintBrowserScreen();
  // Lights or darkens the on-screen button that shows the same as a lamp.
  void LightScreenTwin(const surface::LampLocation& lamp, bool on);

  platform::MainLoop* loop_ = nullptr;
  uint32_t lastScreenshotTick_ = 0;
};
