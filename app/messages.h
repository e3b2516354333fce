// The console's private messages: what other threads post to the UI thread.
// Two integers travel with each; never memory.
#pragma once

#include <cstdint>

#include "platform/main_loop.h"

// wParam: control id 0-255; lParam: signed control value -127..127.
constexpr uint32_t WM_SURFACE_CONTROL = platform::kFirstPrivateMessage + 20;  // 1044
// Posted by nobody; swallowed.
constexpr uint32_t WM_RESERVED_1045 = platform::kFirstPrivateMessage + 21;
// wParam: kDeckTrackEnd / kDeckStartLampOff / kDeckStartLampOn; lParam low 16 bits: deck 1-2.
constexpr uint32_t WM_DECK_NOTIFY = platform::kFirstPrivateMessage + 22;  // 1046
// wParam: 11 recording started, 12 recording stopped, 13 playing, 14 stopped; lParam: slot 0-11.
constexpr uint32_t WM_SAMPLE_NOTIFY = platform::kFirstPrivateMessage + 23;  // 1047
// wParam: 22; lParam: deck index 0-1.
constexpr uint32_t WM_TEMPO_READY = platform::kFirstPrivateMessage + 24;  // 1048
// Posted by nobody inside the program.
constexpr uint32_t WM_DISPLAY_TICK = platform::kFirstPrivateMessage + 25;  // 1049

enum DeckNotice : int32_t { kDeckTrackEnd = 6, kDeckStartLampOff = 7, kDeckStartLampOn = 8 };
enum SampleNotice : int32_t {
  kSampleRecordStart = 11,
  kSampleRecordStop = 12,
  kSamplePlayStart = 13,
  kSamplePlayStop = 14
};
constexpr int32_t kTempoReadyCode = 22;

// The repaint timer: every 30 ms the whole screen is invalidated.
constexpr uint32_t kRepaintTimerId = 1;
constexpr uint32_t kRepaintPeriodMs = 30;
