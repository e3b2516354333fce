#include "tools/linetest/receive_thread.h"

#include <array>
#include <cstdio>
#include <system_error>

namespace linetest {

std::unique_ptr<ReceiveThread> ReceiveThread::Start(LinePort& port, Sink sink) {
  std::unique_ptr<ReceiveThread> receiver(new ReceiveThread(port, std::move(sink)));
  if (!receiver->stop_.Valid()) return nullptr;
  try {
    receiver->thread_ = std::thread(&ReceiveThread::Run, receiver.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return receiver;
}

ReceiveThread::ReceiveThread(LinePort& port, Sink sink) : port_(port), sink_(std::move(sink)) {}

ReceiveThread::~ReceiveThread() { Stop(); }

void ReceiveThread::Stop() {
  stop_.Signal();
  if (thread_.joinable()) thread_.join();
}

void ReceiveThread::Run() {
  std::array<uint8_t, kBatchBytes> batch;
  while (!stop_.IsSignalled()) {
    const int got = port_.Read(batch.data(), batch.size(), stop_);
    if (got > 0) sink_(batch.data(), static_cast<size_t>(got));
    if (got < 0) {
      // A device that hung up or went away fails every later read at once:
      // stop here rather than spin until the port is closed.
      std::fputs("linetest: the port failed; nothing more is received until it is opened again\n", stderr);
      return;
    }
  }
}

}  // namespace linetest
