#include "app/console.h"

#include "platform/clock.h"
#include "platform/debug_log.h"

using platform::DebugLine;
using platform::LogLevel;

Console::Console() = default;

Console::~Console() = default;

int Console::Init(platform::MainLoop* loop) {
  loop_ = loop;
  // The start-up steps of the link, display, engine, store, widgets and scan
  // threads join here as their subsystems are built.
  rootScanEvent.Signal();  // the first scan of the storage root
  startTick = platform::TickMs();
  ready = 1;
  return 1;
}

void Console::Shutdown() {
  ready = 0;
  loop_ = nullptr;
}

void Console::Paint() {
  // The screens are drawn by the display subsystem once it exists.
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

void Console::OnStorageNotice() {
  browsePath = u"\\";
  rootScanEvent.Signal();
}
