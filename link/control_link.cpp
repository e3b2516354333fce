/*
 * Runs a serial port with one blocking reader thread and direct writes from the caller. Open
 * builds the port up in a local variable and publishes it only once it is fully set up, so a
 * non-null port_ means a configured port. The reader then loops over waiting, draining and calling
 * back until the port fails or the destructor cancels its wait.
 */
#include "link/control_link.h"

#include "platform/debug_log.h"
#include "platform/host.h"
#include "platform/options.h"

namespace surface {
namespace {

std::unique_ptr<platform::SerialPort> OpenHostPort(const std::string& portName, std::string* error) {
  return platform::OpenSerialPort(platform::PortPath(portName), error);
}

}  // namespace

ControlLink::ControlLink(Callback callback, void* context, const std::string& portName, uint32_t baudRate,
                         MessagePoster* owner, PortOpener opener)
    : callback_(callback), context_(context), owner_(owner), opener_(opener ? std::move(opener) : OpenHostPort) {
  Open(portName, baudRate);
}

ControlLink::~ControlLink() {
  // The wait is cancelled before the join, as the reader may be blocked in WaitEvent and the join
  // would then hang. The join precedes the release of the members, which the reader uses until it
  // returns.
  if (port_ != nullptr) port_->CancelWait();
  if (readerThread_.joinable()) readerThread_.join();
}

int ControlLink::Open(const std::string& portName, uint32_t baudRate) {
  std::string reason;
  std::unique_ptr<platform::SerialPort> port = opener_(portName, &reason);
  if (port == nullptr) {
    platform::DebugLine(platform::LogLevel::Notice, "Open Serial Port FAILED!(%s)", portName.c_str());
    platform::DebugLine(platform::LogLevel::Debug, "serial port: %s", reason.c_str());
    return 0;
  }
  portName_ = portName;
  if (!port->Configure(baudRate)) {
    platform::ShowMessageBox("Unable to configure the serial port", "Error");
    return 0;  // the port closes as it goes out of scope
  }
  if (!port->SetTimeouts(kWriteTimeoutMs)) {
    platform::ShowMessageBox("Unable to set the timeout parameters", "Error");
    return 0;
  }
  // port_ must be set before the thread starts, because ReadLoop uses it without a null check.
  port_ = std::move(port);
  readerThread_ = std::thread(&ControlLink::ReadLoop, this);
  return 1;
}

uint32_t ControlLink::Write(const uint8_t* bytes, uint32_t count) {
  if (port_ == nullptr) return 0;
  return static_cast<uint32_t>(port_->Write(bytes, count));
}

void ControlLink::ReadLoop() {
  if (!port_->SetEventMask(kFirstWaitEvents)) return;
  for (;;) {
    uint32_t events = 0;
    if (!port_->WaitEvent(&events)) return;  // the port failed or the link is closing
    if (!port_->SetEventMask(kRearmedEvents)) return;
    rxCount_ = 0;
    // Modem-line changes only re-arm the wait.
    if ((events & platform::kSerialBytes) == 0) continue;
    while (rxCount_ < kRxBufferBytes) {
      const int got = port_->Read(rxBuffer_ + rxCount_, kRxBufferBytes - rxCount_);
      // Nothing more to read, or an error, ends the batch; bytes gathered so far are still
      // delivered below.
      if (got <= 0) break;
      rxCount_ += static_cast<uint32_t>(got);
    }
    if (rxCount_ != 0) callback_(rxBuffer_, rxCount_, context_);
  }
}

}  // namespace surface
