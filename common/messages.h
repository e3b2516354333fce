// Cross-thread messages: how the serial reader, the audio threads and the
// platform's watchers tell the UI thread that something happened. Two integers
// travel with each message, never memory. Every private message number and
// every notice code lives here, once.
//
// Thread: Post may be called from any thread; the UI thread handles the messages
// in order.
#pragma once

#include <cstdint>

// Where other threads send their notices.
class MessagePoster {
 public:
  virtual ~MessagePoster() = default;
  virtual void Post(uint32_t id, int64_t wParam, int64_t lParam) = 0;
};

// The platform's own messages lie below this number; the program's start here.
constexpr uint32_t kFirstPrivateMessage = 1024;

// wParam: surface control id 0-255; lParam: signed control value -127..127.
constexpr uint32_t WM_SURFACE_CONTROL = kFirstPrivateMessage + 20;  // 1044
// Posted by nobody; swallowed.
constexpr uint32_t WM_RESERVED_1045 = kFirstPrivateMessage + 21;
// wParam: a DeckNotice; lParam low 16 bits: deck number 1-2.
constexpr uint32_t WM_DECK_NOTIFY = kFirstPrivateMessage + 22;  // 1046
// wParam: a SampleNotice; lParam: slot 0-11.
constexpr uint32_t WM_SAMPLE_NOTIFY = kFirstPrivateMessage + 23;  // 1047
// wParam: kTempoReadyCode; lParam: deck index 0-1.
constexpr uint32_t WM_TEMPO_READY = kFirstPrivateMessage + 24;  // 1048
// Posted by nobody inside the program.
constexpr uint32_t WM_DISPLAY_TICK = kFirstPrivateMessage + 25;  // 1049
// A loaded track's tags were read. wParam: the deck's side 0-1; lParam: the
// ticket of the request (library/tag_reader.h).
constexpr uint32_t WM_TAGS_READY = kFirstPrivateMessage + 26;  // 1050

enum DeckNotice : int64_t {
  kDeckTrackEnd = 6,             // the end of a decoded track; the deck rewound to 0 and paused
  kDeckJogReleasedForward = 7,   // the jog was let go; the deck plays forward again
  kDeckJogReleasedBackward = 8,  // the jog was let go; the deck plays backward again
};
enum SampleNotice : int64_t {
  kSampleRecordStart = 11,
  kSampleRecordStop = 12,  // by the user or because the slot is full
  kSamplePlayStart = 13,
  kSamplePlayStop = 14,
};
constexpr int64_t kTempoReadyCode = 22;

// The surface's button controls: the left half's id, the right half's twin at
// id + kSurfaceRightHalfOffset; the play/pause code a track that becomes ready
// with auto-start presses (WM_SURFACE_CONTROL, the half's button control, this code).
constexpr int kSurfaceRightHalfOffset = 128;
constexpr int64_t kSurfaceButtonControl = 51;
constexpr int64_t kSurfacePlayPauseButton = 34;
