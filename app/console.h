// Console: the one application object. It owns everything the console runs and
// holds the state the control handlers and screens share. Only the UI thread
// touches it; other threads post messages (app/messages.h).
//
// Built so far: the state of the start-up record, the scan events, the ready
// flag, the storage notice, the control-surface link with its frames and lamps,
// the display with its splash, and the handler entry points. Not built yet: the
// engine, settings store, scan threads, screens and widgets, and what the
// handlers do with their events;
// each arrives with its own subsystem, and until then the handlers only log
// what reached them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/window_proc.h"
#include "common/wide_string.h"
#include "link/control_link.h"
#include "platform/main_loop.h"
#include "platform/sync.h"
#include "ui/display_setup.h"

class Console : public ConsoleEvents {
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
  platform::MainLoop* loop_ = nullptr;
  uint32_t lastScreenshotTick_ = 0;
};
