// Console: the one application object. It owns everything the console runs and
// holds the state the control handlers and screens share. Only the UI thread
// touches it; other threads post messages (app/messages.h).
//
// Built so far: the state of the start-up record, the scan events, the ready
// flag, the storage notice and the handler entry points. Not built yet: the
// link, engine, settings store, scan threads, display and widgets, and what
// the handlers do with their events; each arrives with its own subsystem, and
// until then the handlers only log what reached them.
#pragma once

#include <cstdint>

#include "app/window_proc.h"
#include "common/wide_string.h"
#include "platform/main_loop.h"
#include "platform/sync.h"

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

 private:
  platform::MainLoop* loop_ = nullptr;
};
