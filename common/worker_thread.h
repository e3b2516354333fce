// WorkerThread: base of every long-lived worker (deck playback, track decoding,
// sample slots, folder scans). It owns one thread, a `held` flag and a
// `stopRequested` flag.
//
// The body (`Run`) is a loop whose every pass begins with `AwaitPass()`:
//
//   void Run() override { while (AwaitPass()) DoOnePass(); }
//
// so `Hold()` takes effect only at the top of the next pass, never inside a
// pass and never while the body holds a lock.
//
// Workers are created through StartWorker<T>(), which constructs T completely
// before the thread may call Run(), and whose pointer joins the thread before
// T's members are destroyed: a body never sees a half-built or half-destroyed
// object.
//
// Thread: Resume, Hold and RequestStop may be called from any thread. The
// pass itself takes no lock: a running worker's AwaitPass reads one word, and
// a held worker parks on that word (a futex), so a real-time body (a deck's
// playback) never waits for a thread that holds something. WaitFor does
// take a lock: it is for the workers without a real-time duty.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class WorkerThread;
struct WorkerDeleter;
template <class T>
using WorkerPtr = std::unique_ptr<T, WorkerDeleter>;
class WorkerThread {
 public:
  enum class StartMode { Held, Running };

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The thread body; runs once on the worker thread.
  virtual void Run() = 0;
  // Requests the stop, wakes the thread and joins it (if it was not joined yet).
  virtual ~WorkerThread();

  // Lets a held thread run, unless a stop was requested. No effect otherwise.
  void Resume();
  // The thread waits at the top of its next pass until Resume().
  void Hold();
  // Sets the stop request and wakes the thread, whether held or waiting in
  // WaitFor(). The body returns at the top of its next pass.
  void RequestStop();
  // Requests the stop and waits until Run has returned. Idempotent.
  // Post: the body will never run again.
  void StopAndJoin();

  bool IsHeld() const;
  bool StopRequested() const;
  // Whether the body waits in AwaitPass (held and between two passes).
  bool IsParked() const;
  // Waits until the body is parked or has returned. Pre: Hold() was called
  // and whatever blocks the current pass will let it end.
  void WaitUntilParked() const;

 protected:
  WorkerThread() = default;

  // Called by the body at the top of each pass: waits while held.
  // Returns: false once a stop was requested (the body must return).
  bool AwaitPass();
  // Sleeps up to `ms` milliseconds of host time, waking early on RequestStop().
  // Returns: false when a stop was requested.
  bool WaitFor(int ms);

 private:
  template <class T, class... Args>
  friend WorkerPtr<T> StartWorker(StartMode mode, Args&&... args);
  void Launch(StartMode mode);

  static constexpr uint32_t kHeld = 1, kStop = 2;
  std::atomic<uint32_t> state_{kHeld};  // kHeld and kStop bits
  std::atomic<uint32_t> parked_{0};     // 1 while the body waits in AwaitPass (or has returned)
  mutable std::mutex mutex_;            // WaitFor's sleep only
  std::condition_variable wake_;
  std::thread thread_;
};

// Joins the worker before its derived members are destroyed.
struct WorkerDeleter {
  void operator()(WorkerThread* worker) const {
    if (worker == nullptr) return;
    worker->StopAndJoin();
    delete worker;
  }
};

// Constructs T (a WorkerThread) and starts its thread, held or running.
template <class T, class... Args>
WorkerPtr<T> StartWorker(WorkerThread::StartMode mode, Args&&... args) {
  WorkerPtr<T> worker(new T(std::forward<Args>(args)...));
  worker->Launch(mode);
  return worker;
}
