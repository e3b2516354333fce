/*
 * Delivers posted messages, due timers and merged paint requests to one handler on the UI thread,
 * and sleeps when none is waiting. Ordinary threads post into a queue under the mutex, real-time
 * threads into a lock-free ring; both then bump a wake counter that the sleeping loop watches.
 * Each pass of DeliverDue pumps the window, turns a caught signal or an expired run time into
 * kMsgDestroy, empties ring and queue, fires timers, paints, and then may wait. Run repeats such
 * passes until PostQuit, then logs the longest handling times.
 */
#include "platform/main_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/sync.h"

namespace platform {
namespace {

std::atomic<bool> g_interrupted{false};

// Only sets a flag, because Post may take a mutex, which a signal handler must not do. The flag
// stays set until a pass of the loop collects it, so a signal that comes before Run is not lost.
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

// Longest wait without a due timer, so that an interrupt is seen promptly.
constexpr double kMaxIdleWaitMs = 20.0;

}  // namespace

MainLoop::MainLoop(std::unique_ptr<Window> window) : window_(std::move(window)) {
  for (size_t i = 0; i < ring_.size(); ++i) ring_[i].sequence.store(i, std::memory_order_relaxed);
}

MainLoop::~MainLoop() = default;

double MainLoop::NowHostMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MainLoop::Wake() {
  wakes_.fetch_add(1);
  WakeWord(wakes_);
}

void MainLoop::Post(uint32_t id, int64_t wParam, int64_t lParam) {
  // A real-time thread must not block on the mutex or allocate in the deque, so it gets the ring
  // and loses the message if that is full.
  if (IsRealtimeThread()) {
    if (!PushRealtime({id, wParam, lParam})) droppedPosts_.fetch_add(1, std::memory_order_relaxed);
  } else {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back({id, wParam, lParam});
  }
  Wake();
}

// A cell is free for position p when its sequence is p, and filled when it is p + 1. With 256
// cells, position 0 uses cell 0: the push leaves 1 there and the pop 256, which frees it for
// position 256. If the pop has not happened, the producer at 256 finds 1, which is smaller, and
// reports full. A larger sequence means another producer took the position, so the head is read
// again.
bool MainLoop::PushRealtime(const Message& message) {
  uint64_t at = ringHead_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = ring_[at % ring_.size()];
    const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (sequence == at) {
      // Winning this exchange reserves the cell, but the message becomes visible only with the
      // release store below, after it is completely written.
      if (ringHead_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
        cell.message = message;
        cell.sequence.store(at + 1, std::memory_order_release);
        return true;
      }
    } else if (sequence < at) {
      return false;  // full: the UI thread has not taken the message a lap ago
    } else {
      at = ringHead_.load(std::memory_order_relaxed);
    }
  }
}

bool MainLoop::PopRealtime(Message* message) {
  Cell& cell = ring_[ringTail_ % ring_.size()];
  // Also false while a producer has reserved this position but not yet published it; later
  // positions wait too, which keeps the order.
  if (cell.sequence.load(std::memory_order_acquire) != ringTail_ + 1) return false;
  *message = cell.message;
  cell.sequence.store(ringTail_ + ring_.size(), std::memory_order_release);
  ++ringTail_;
  return true;
}

void MainLoop::Invalidate() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    paintRequested_ = true;
  }
  Wake();
}

void MainLoop::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
    exitCode_ = exitCode;
  }
  Wake();
}

void MainLoop::DestroyAfter(uint32_t consoleMs) { destroyAtHostMs_ = NowHostMs() + HostMsFor(consoleMs); }

void MainLoop::SetTimer(uint32_t id, uint32_t periodMs) {
  // Setting an existing id replaces its timer and restarts the period, so an id is never listed
  // twice.
  KillTimer(id);
  const uint32_t period = std::max<uint32_t>(periodMs, 1);
  timers_.push_back({id, period, NowHostMs() + HostMsFor(period)});
}

void MainLoop::KillTimer(uint32_t id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

bool MainLoop::RunPending(const Handler& handler) { return DeliverDue(handler, false); }

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int MainLoop::Run(const Handler& handler) {
  while (DeliverDue(handler, true)) {}
  std::string longest;
  for (const auto& [id, ms] : longestMs_) {
    char item[64];
    const char* name = id == kMsgPaint ? " paint" : id == kMsgTimer ? " timer" : "";
    std::snprintf(item, sizeof item, "%s%u%s %.1f ms", longest.empty() ? "" : ", ", id, name, ms);
    longest += item;
  }
  for (const auto& [name, ms] : longestNamedMs_) {
    char item[96];
    std::snprintf(item, sizeof item, ", %s %.1f ms", name.c_str(), ms);
    longest += item;
  }
  DebugLine(LogLevel::Notice, "ui: the longest handling of each message: %s", longest.c_str());
  if (const uint64_t dropped = droppedPosts_.load()) {
    DebugLine(LogLevel::Error, "ui: %llu notices of the audio threads were dropped (their queue was full)",
              static_cast<unsigned long long>(dropped));
  }
  std::lock_guard<std::mutex> guard(mutex_);
  return exitCode_;
}

void MainLoop::Deliver(const Handler& handler, const Message& message) {
  const double start = NowHostMs();
  // Cleared before the call so that only a name given during this handling counts.
  handlingName_ = nullptr;
  handler(message);
  double& longest = handlingName_ != nullptr ? longestNamedMs_[handlingName_] : longestMs_[message.id];
  longest = std::max(longest, NowHostMs() - start);
  handlingName_ = nullptr;
}

bool MainLoop::DeliverDue(const Handler& handler, bool wait) {
  if (window_) window_->PumpEvents(*this);
  if (g_interrupted.exchange(false)) Post(kMsgDestroy, 0, 0);
  if (destroyAtHostMs_ >= 0 && NowHostMs() >= destroyAtHostMs_) {
    // Back to -1, meaning no deadline, so that the message is posted once.
    destroyAtHostMs_ = -1;
    Post(kMsgDestroy, 0, 0);
  }

  // Posted messages first, one at a time, so that a handler's PostQuit stops
  // the rest; the real-time threads' ring before the others.
  for (;;) {
    Message message;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Checked before each message, so those still queued after a PostQuit are not delivered.
      if (quit_) return false;
      if (!PopRealtime(&message)) {
        if (queue_.empty()) break;
        message = queue_.front();
        queue_.pop_front();
      }
    }
    Deliver(handler, message);
  }

  const double now = NowHostMs();
  // Counts by index because a handler may call SetTimer or KillTimer, which change the vector and
  // would invalidate an iterator.
  for (size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].nextHostMs > now) continue;
    const uint32_t id = timers_[i].id;
    // A late timer fires once, not once per missed period.
    timers_[i].nextHostMs = std::max(timers_[i].nextHostMs + HostMsFor(timers_[i].periodMs), now);
    Deliver(handler, {kMsgTimer, id, 0});
  }

  bool paint = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (quit_) return false;
    // Timer handlers may have posted meanwhile; the paint then stays requested for a later pass,
    // after those messages.
    paint = paintRequested_ && queue_.empty() && !RealtimePending();
    // Cleared before the handler runs, so that an Invalidate made while painting asks for another
    // paint.
    if (paint) paintRequested_ = false;
  }
  if (paint) Deliver(handler, {kMsgPaint, 0, 0});

  if (!wait) {
    std::lock_guard<std::mutex> guard(mutex_);
    return !quit_;
  }
  double waitMs = window_ ? 5.0 : kMaxIdleWaitMs;  // a window needs its events pumped
  const double after = NowHostMs();
  for (const Timer& t : timers_) waitMs = std::min(waitMs, t.nextHostMs - after);
  if (destroyAtHostMs_ >= 0) waitMs = std::min(waitMs, destroyAtHostMs_ - after);
  // Read before looking: a post after the look changes it, and the wait returns.
  const uint32_t seen = wakes_.load();
  bool idle = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    idle = queue_.empty() && !paintRequested_ && !quit_ && !RealtimePending();
  }
  // Rounded up, so that a timer 0.3 ms away gives a wait of 1 ms and not 0.
  if (waitMs > 0 && idle) WaitOnWord(wakes_, seen, static_cast<int>(std::ceil(waitMs)));
  std::lock_guard<std::mutex> guard(mutex_);
  return !quit_;
}

bool MainLoop::RealtimePending() const {
  return ring_[ringTail_ % ring_.size()].sequence.load(std::memory_order_acquire) == ringTail_ + 1;
}

}  // namespace platform
