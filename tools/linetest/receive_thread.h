// The receive thread: reads the open port in batches of up to kBatchBytes
// with the port's read time-outs until it is stopped, and hands every batch
// that brought bytes to a sink, on the receive thread itself.
//
// Usage (the sink must not touch widgets; see main_loop_inbox.h):
//
//   auto thread = ReceiveThread::Start(*port, [&](const uint8_t* b, size_t n) { inbox.Post(b, n); });
//   ...
//   thread->Stop();  // or destroy it; the port must outlive it
//
// Thread: Start and Stop on the thread that owns the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "tools/linetest/line_port.h"

namespace linetest {

class ReceiveThread {
 public:
  static constexpr size_t kBatchBytes = 1024;
  using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

  // Returns: the running thread, or null when no stop event or thread could
  // be created.
  static std::unique_ptr<ReceiveThread> Start(LinePort& port, Sink sink);
  ~ReceiveThread();  // Stop()
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  // Signals the stop event and waits until the thread has ended; a read in
  // progress returns at once. Idempotent.
  // Post: the sink is never called again.
  void Stop();

 private:
  ReceiveThread(LinePort& port, Sink sink);
  void Run();

  LinePort& port_;
  const Sink sink_;
  StopEvent stop_;
  std::thread thread_;
};

}  // namespace linetest
