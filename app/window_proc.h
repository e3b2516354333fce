// The window procedure: the one funnel through which every event reaches the
// console, on the UI thread.
#pragma once

#include <cstdint>

#include "platform/main_loop.h"

// What the window procedure calls on the console. The Console implements it;
// tests record the calls.
class ConsoleEvents {
 public:
  virtual ~ConsoleEvents() = default;
  // Set as the last step of start-up; no paint reaches the console before.
  virtual bool Ready() const = 0;
  virtual void Paint() = 0;
  virtual void OnSurfaceControl(int32_t id, int32_t value) = 0;
  virtual void OnDeckNotify(int32_t code, int32_t deck) = 0;
  virtual void OnSampleNotify(int32_t code, int32_t slot) = 0;
  virtual void OnTempoReady(int32_t code, int32_t deckIndex) = 0;
  virtual void OnDisplayTick() = 0;
  // The tags of a loaded track were read (`ticket` names the request).
  virtual void OnTagsReady(int32_t side, int32_t ticket) = 0;
  // A storage device arrived or left: browse from "\" again and rescan the root.
  virtual void OnStorageNotice() = 0;
};

// Routes one message. `console` may be null (before construction, after
// teardown): console messages are then ignored.
// Returns: true when handled; false sends the message to the platform default.
bool RouteMessage(ConsoleEvents* console, platform::MainLoop& loop, const platform::Message& message);
