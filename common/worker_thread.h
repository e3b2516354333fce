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
// Thread: Resume, Hold and RequestStop may be called from any thread.
#pragma once

#include <condition_variable>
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

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool held_ = true;
  bool stopRequested_ = false;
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
