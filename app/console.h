// Console: the one application object. It owns everything the console runs and
// holds the state the control handlers and screens share. Only the UI thread
// touches it; other threads post messages (app/messages.h).
//
// The console grows by concern, one file each: start-up, shutdown and the
// control dispatch (console.cpp), the transport controls
// (transport_controls.cpp), the mixer (mixer_controls.cpp), effects and
// sample slots (effect_sampler_controls.cpp), the browser and screen keys
// (browser_keys.cpp), track loading and the deck notices (track_loading.cpp),
// power-off and the platform devices (power.cpp), the screens
// (screen_setup.cpp, screens.cpp). Its state is grouped below by the concern
// that owns it.
//
// Every handler returns within one audio block (11.6 ms): decoding, scanning
// and saving run on their own threads. Power-off is the one exception: it
// saves, darkens the surface with its two 100 ms pauses and suspends the
// device, in that order, before anything else happens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/control_values.h"
#include "app/screen_objects.h"
#include "app/window_proc.h"
#include "audio/audio_engine.h"
#include "common/wide_string.h"
#include "library/storage_browser.h"
#include "library/tag_reader.h"
#include "library/track_settings_store.h"
#include "library/track_tags.h"
#include "link/control_link.h"
#include "link/lamp_map.h"
#include "platform/files.h"
#include "platform/main_loop.h"
#include "platform/screenshot_writer.h"
#include "ui/display_setup.h"
#include "ui/waveform_view.h"

// The four screens (Console::screenMode).
enum Screen : int32_t { kDeckScreen = 1, kWaveformScreen = 2, kBrowserScreen = 3, kShutdownScreen = 4 };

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
  void OnTagsReady(int32_t side, int32_t ticket) override;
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

  // Loads `path` into the deck of `side` (0 = A, 1 = B), refreshes that half's
  // lamps and objects and shows the waveform screen. Returns: 1 loaded; 0 when
  // the file is missing or refused (nothing changes) or cannot be decoded (the
  // half's lamps and buttons are then dark).
  int LoadTrack(int side, const WideString& path);
  // Returns: the device file exists.
  static bool FileExists(const WideString& path);
  // The power button: saves, darkens the surface and asks the device to
  // suspend; the console runs on on the shutdown screen.
  void PowerOff();
  // Rewrites the touch calibration default when the device keeps another.
  void EnforceTouchCalibration();
  // Stops the lamps 32 and 132 blinking (dark) if they do.
  void EndSyncBlink();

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
  int32_t model = 0;       // surface model: kModelRV720 or kModelRV740
  int32_t screenMode = 0;  // current screen 1-4; 0 until the first switch
  int32_t ready = 0;       // set as the last step of Init
  uint8_t lampBytes[10] = {};
  uint32_t startTick = 0;  // console tick at the end of Init

  // Transport state of one surface half (transport_controls.cpp).
  struct TransportHalf {
    int32_t autoPlay = 1;          // load and start the next track at the end of one
    int32_t cueArmed = 0;          // cue on a paused deck: the next cue play stores hot cue 1
    int32_t hotCueDeleteMode = 0;  // the next hot cue press deletes it
    // Last raw pitch fader value 0-63. The surface reports no position at the
    // greeting: the centre (0 %) until the fader moves.
    int32_t lastPitchFader = kFaderCentre;
  };
  TransportHalf transport[kHalves];
  int32_t syncBlink = 0;  // lamps 32 and 132 blink while set

  // Mixer state (mixer_controls.cpp).
  int32_t xfaderCurve = 0;  // non-zero: sharp cut
  // Re-applied when the curve switches; the centre until the crossfader moves.
  int32_t lastCrossfader = kFaderCentre;

  // Display timers of the periodic update (track_loading.cpp), console ticks.
  uint32_t lastTextUpdate = 0;
  uint32_t lastBlink = 0;
  int32_t blinkPhase = 0;

  // Reads the loaded tracks' tags off the UI thread (Init to Shutdown).
  std::unique_ptr<library::TagReader> tagReader;
  // The track settings store (Init to Shutdown; null outside).
  std::unique_ptr<TrackSettingsStore> trackStore;
  // The browser's state and scan threads; created by Init with the browser
  // screen's lists and labels, stopped first by Shutdown.
  std::unique_ptr<library::StorageBrowser> browser;
  // Returns: the list the browse keys move (0 folder list, 1 playlist list).
  int ListFocus() const { return browser ? browser->ListFocus() : 0; }

  // Link to the control surface on "COM2:", opened by Init; never null after it.
  std::unique_ptr<surface::ControlLink> link;
  // The backlight device (--backlight), held open from Init to Shutdown; null
  // when there is none.
  std::unique_ptr<platform::File> backlight;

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

  // The deck and track of a half; null while there is none.
  Deck* DeckOf(int side) const { return engine ? engine->deck(side) : nullptr; }
  Track* TrackOf(int side) const { return engine ? engine->track(side) : nullptr; }
  void SetHalfLamp(int side, surface::Lamp lamp, bool on) { SetLamp(surface::HalfLamp(side, lamp), on ? 1 : 0); }

  // Control handlers by concern; `side` 0 = left half (deck A), 1 = right half (deck B).
  // Each button group returns false for a code it does not own.
  void OnButton(int side, int32_t code);
  // transport_controls.cpp
  void OnJog(int side, int32_t value);
  void OnJogTouch(int side, int32_t value);
  void OnPitchFader(int side, int32_t value);
  void OnModel(int32_t value);
  bool OnTransportButton(int side, int32_t code);
  void OnHotCue(int side, int cue);
  void OnLoopButton(int side, int32_t code);
  void OnPitchButton(int side, int32_t code);
  void Sync(int side);
  void RefreshLoopLamps(int side);
  void ShowRangeLamps(int side);
  void StoreHotCue(int side, int cue);
  void ShowPitch(int side, float percent);
  void ShowBpm(int side);
  void RepostPitchFader(int side, int32_t value);
  // mixer_controls.cpp
  void OnGain(int side, int32_t value);
  void OnEq(int side, DeckSettings::Word band, int32_t value);
  void OnChannelFader(int side, int32_t value);
  void OnCrossfader(int32_t value);
  void OnCrossfaderCurve(int32_t value);
  void OnCueMix(int32_t value);
  // effect_sampler_controls.cpp
  bool OnEffectSamplerButton(int side, int32_t code);
  void OnEffectKnob(int side, int knob, int32_t value);
  void OnSampleSelect(int side, int32_t value);
  void OnSampleVolume(int side, int32_t value);
  void OnSamplePlay(int side);
  void OnSampleRecord(int side);
  void ShowEffectKnobs(int side);
  // browser_keys.cpp
  void OnBrowse(int32_t value);
  bool OnBrowserButton(int side, int32_t code);
  bool OnScreenButton(int side, int32_t code);
  // track_loading.cpp
  void ClearHalfForLoad(int side);
  // A half whose load failed shows no track: the initial texts, no times.
  void ShowNoTrack(int side);
  library::DeckHeader HeaderOf(int side);
  void ShowLoadedDeck(int side, const WideString& path);
  void ApplyStoredSettings(int side, const WideString& path);
  bool LoadNextAfterEnd(int side);
  void ResetAfterEnd(int side);
  void ShowTimes(int side, int32_t positionMs, int32_t remainingMs);
  // power.cpp
  void OpenBacklight();
  void RequestSuspend();

  platform::MainLoop* loop_ = nullptr;
  uint32_t lastScreenshotTick_ = 0;
  std::unique_ptr<platform::ScreenshotWriter> screenshots_;  // the periodic ones, while they are taken
};
