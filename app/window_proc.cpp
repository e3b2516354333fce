/*
 * Sorts each message by id into a console call, a main-loop request or nothing, keeping no state
 * between messages; a listed id counts as handled even when nothing was done, so only unlisted ids
 * reach the platform default.
 */
#include "app/window_proc.h"

#include "app/messages.h"

bool RouteMessage(ConsoleEvents* console, platform::MainLoop& loop, const platform::Message& m) {
  using namespace platform;
  // Narrowed to signed 32 bits, so a parameter of 0xFFFFFFFF reaches the console as -1.
  const auto w = static_cast<int32_t>(m.wParam);
  const auto l = static_cast<int32_t>(m.lParam);
  switch (m.id) {
    case kMsgCreate:
    case kMsgSetCursor:  // the pointer stays hidden; the window never shows it
    case kMsgCommand:    // keyboard shortcuts have no function
      return true;
    case kMsgDestroy: loop.PostQuit(0); return true;
    case kMsgPaint:
      if (console != nullptr && console->Ready()) console->Paint();
      return true;
    case kMsgTimer:
      if (m.wParam == kRepaintTimerId) loop.Invalidate();
      return true;
    case kMsgPointerMove:
    case kMsgPointerDown:
    case kMsgPointerUp:
    case kMsgTouch: return true;  // the screen is a display only; all operation comes from the surface
    case kMsgStorageChange:
      // Arrival and removal end in the same call, so the console isn't told which one happened.
      if ((m.wParam == kStorageArrived || m.wParam == kStorageRemoved) && m.lParam == kDevicePort &&
          console != nullptr) {
        console->OnStorageNotice();
      }
      return true;
    case WM_SURFACE_CONTROL:
      if (console) console->OnSurfaceControl(w, l);
      return true;
    case WM_RESERVED_1045: return true;
    case WM_DECK_NOTIFY:
      // Only the low 16 bits name the deck: 0x10002 gives 2. Deck posts its deck number here,
      // which AudioEngine sets to index + 1, so deck A is 1, not 0.
      if (console) console->OnDeckNotify(w, l & 0xFFFF);
      return true;
    case WM_SAMPLE_NOTIFY:
      if (console) console->OnSampleNotify(w, l);
      return true;
    case WM_TEMPO_READY:
      if (console) console->OnTempoReady(w, l);
      return true;
    case WM_DISPLAY_TICK:
      if (console) console->OnDisplayTick();
      return true;
    case WM_TAGS_READY:
      if (console) console->OnTagsReady(w, l);
      return true;
    default: return false;
  }
}
