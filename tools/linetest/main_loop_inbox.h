// Carries bytes from the receive thread to the UI thread: Post from any
// thread; the bytes reach `deliver` on the thread that runs the GLib main
// context (GTK's main loop), in order, several posts coalesced into one
// delivery. The receive thread so never touches a widget.
//
// Thread: Post from any thread; Flush, the constructor and the destructor
// on the main context's thread.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace linetest {

class MainLoopInbox {
 public:
  using Deliver = std::function<void(const uint8_t* bytes, size_t count)>;

  // `context` null means the default context (GTK's).
  explicit MainLoopInbox(Deliver deliver, GMainContext* context = nullptr);
  // Pre: no Post runs now or later. What is still waiting is dropped.
  ~MainLoopInbox();
  MainLoopInbox(const MainLoopInbox&) = delete;
  MainLoopInbox& operator=(const MainLoopInbox&) = delete;

  void Post(const uint8_t* bytes, size_t count);
  // Delivers what is waiting now, so nothing posted before is left behind.
  void Flush();

 private:
  static gboolean Dispatch(gpointer self);
  std::vector<uint8_t> TakePending();

  const Deliver deliver_;
  GMainContext* const context_;
  std::mutex mutex_;
  std::vector<uint8_t> pending_;  // guarded by mutex_
  GSource* source_ = nullptr;     // guarded by mutex_: the scheduled delivery
};

}  // namespace linetest
