// The one UI loop: messages of two integers posted from any thread and handled
// in order on the UI thread, timers, coalesced paint requests, and the window
// (SDL) or none (headless).
//
// Order of delivery, as a display-only shell expects it: posted messages first,
// then due timers, then one paint if any was requested since the last.
//
// Thread: Post, Invalidate and PostQuit from any thread; the rest UI thread only.
// A real-time thread (platform/sync.h) posts without a lock or an allocation:
// into a fixed ring of kRealtimePosts messages, which the loop drains before
// the others (each thread's messages keep their order). A post that finds the
// ring full is dropped and counted; the loop reports the count when it ends.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/messages.h"

namespace platform {

// Messages the platform itself delivers; the program's own start at kFirstPrivateMessage.
enum SystemMessage : uint32_t {
  kMsgCreate = 1,
  kMsgDestroy,  // the window is going away; the handler ends the loop
  kMsgPaint,    // repaint the screen
  kMsgSetCursor,
  kMsgCommand,  // a keyboard shortcut of the window system
  kMsgTimer,    // wParam: timer id
  kMsgPointerMove,
  kMsgPointerDown,
  kMsgPointerUp,
  kMsgTouch,
  kMsgStorageChange,  // wParam: StorageEvent, lParam: StorageDeviceKind
};
using ::kFirstPrivateMessage;

enum StorageEvent : int64_t { kStorageArrived = 1, kStorageRemoved = 2, kStorageOther = 3 };
enum StorageDeviceKind : int64_t { kDevicePort = 1, kDeviceOther = 2 };

struct Message {
  uint32_t id = 0;
  int64_t wParam = 0;
  int64_t lParam = 0;
};

// The loop is where other threads post (common/messages.h); the platform's
// watchers take the same interface.
using ::MessagePoster;

class MainLoop;

// A window of the host's window system.
class Window {
 public:
  virtual ~Window() = default;
  // Moves pending window-system events into the loop. UI thread.
  virtual void PumpEvents(MainLoop& loop) = 0;
  // Shows a picture of RGB 5-6-5 pixels, scaled to the window. UI thread.
  virtual void Present(const uint16_t* pixels, int width, int height, int pitchBytes) = 0;
  // A modal message box. UI thread.
  virtual void ShowMessageBox(const std::string& text, const std::string& caption) = 0;
};

// Makes SIGINT and SIGTERM request a clean stop of the running loop instead of
// killing the process. Call first thing in main, so start-up is covered too.
void InstallInterruptHandlers();

class MainLoop : public MessagePoster {
 public:
  using Handler = std::function<void(const Message&)>;
  static constexpr size_t kRealtimePosts = 256;  // far more than the decks and slots post per paint

  explicit MainLoop(std::unique_ptr<Window> window = nullptr);
  ~MainLoop() override;

  void Post(uint32_t id, int64_t wParam, int64_t lParam) override;
  // Requests one paint; requests before it is delivered merge into one.
  void Invalidate();
  // Ends Run() with this exit code after the message being handled.
  void PostQuit(int exitCode);
  // Posts kMsgDestroy after `consoleMs` of console time (the --run-for option).
  void DestroyAfter(uint32_t consoleMs);

  // A timer delivers kMsgTimer (wParam = id) every periodMs of console time.
  void SetTimer(uint32_t id, uint32_t periodMs);
  void KillTimer(uint32_t id);

  // Runs until PostQuit; returns its exit code. After InstallInterruptHandlers,
  // SIGINT and SIGTERM post kMsgDestroy (also those that came before Run).
  // At its end it logs how long the handler held the loop at most, for each
  // message id (the UI thread's stalls; wall-clock milliseconds).
  int Run(const Handler& handler);
  // Books the handling now being delivered under `name` (a literal) instead of
  // its message id in the report of the longest handlings: the handlers that
  // may hold the loop on purpose (power-off) are told apart. UI thread.
  void NameHandling(const char* name) { handlingName_ = name; }
  // Delivers what is due now, then returns (for tests).
  // Returns: false once PostQuit was called.
  bool RunPending(const Handler& handler);

  Window* window() const { return window_.get(); }

 private:
  struct Timer {
    uint32_t id;
    uint32_t periodMs;
    double nextHostMs;
  };
  bool DeliverDue(const Handler& handler, bool wait);
  // Calls the handler and keeps the longest time it took per message id.
  void Deliver(const Handler& handler, const Message& message);
  double NowHostMs() const;

  // A bounded lock-free queue (many producers, the UI thread consumes): each
  // cell's sequence number says whether it is free for the producer at a
  // position or holds the message for the consumer there.
  struct Cell {
    std::atomic<uint64_t> sequence{0};
    Message message;
  };
  bool PushRealtime(const Message& message);
  bool PopRealtime(Message* message);  // UI thread
  bool RealtimePending() const;        // UI thread
  // Wakes the loop's wait. Lock-free.
  void Wake();

  std::unique_ptr<Window> window_;
  std::mutex mutex_;
  std::atomic<uint32_t> wakes_{0};  // counted up by every post; the loop sleeps on it
  std::deque<Message> queue_;
  std::array<Cell, kRealtimePosts> ring_;
  std::atomic<uint64_t> ringHead_{0};  // next position to push
  uint64_t ringTail_ = 0;              // next position to pop (UI thread)
  std::atomic<uint64_t> droppedPosts_{0};
  bool paintRequested_ = false;
  bool quit_ = false;
  int exitCode_ = 0;
  std::vector<Timer> timers_;                     // UI thread only
  std::map<uint32_t, double> longestMs_;          // message id -> longest handling; UI thread only
  std::map<std::string, double> longestNamedMs_;  // NameHandling's names -> longest handling
  const char* handlingName_ = nullptr;
  double destroyAtHostMs_ = -1;
};

}  // namespace platform
