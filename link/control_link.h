// ControlLink: owns the serial port the control surface is wired to. It opens
// and configures the port, runs a reader thread that hands every batch of
// received bytes (at most 4096) to a callback, and writes bytes on request.
// It knows nothing of frames; link/surface_parser.h does.
//
// Failures never stop the program: a port that cannot be opened is logged
// ("Open Serial Port FAILED!(COM2:)"), one that cannot be set up shows a
// message box; the link then stays closed, receives nothing and writes nothing.
//
// Thread: construction, Open, Write and destruction on the UI thread; the
// callback runs on the reader thread and must consume the batch before it
// returns (the buffer is reused for the next one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/messages.h"
#include "platform/serial_port.h"

namespace surface {

class ControlLink {
 public:
  using Callback = void (*)(const uint8_t* bytes, uint32_t count, void* context);
  // Opens a port by its console name ("COM2:"). The default maps the name to a
  // host device (platform::PortPath) and opens it with platform::OpenSerialPort.
  using PortOpener =
      std::function<std::unique_ptr<platform::SerialPort>(const std::string& portName, std::string* error)>;

  static constexpr uint32_t kRxBufferBytes = 4096;
  static constexpr uint32_t kWriteTimeoutMs = 50;
  // The first wait also watches the carrier line; later waits do not, so a
  // flapping carrier cannot keep the reader busy.
  static constexpr uint32_t kFirstWaitEvents = platform::kSerialBytes | platform::kSerialCts | platform::kSerialDsr |
                                               platform::kSerialCarrier | platform::kSerialRing;
  static constexpr uint32_t kRearmedEvents = kFirstWaitEvents & ~platform::kSerialCarrier;

  // Stores the callback, its context and the owner, then calls Open.
  // Construction always yields an object; whether the port works shows only in its behaviour.
  ControlLink(Callback callback, void* context, const std::string& portName, uint32_t baudRate, MessagePoster* owner,
              PortOpener opener = nullptr);
  // Stops the reader thread and closes the port.
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  // Opens and configures the port and starts the reader thread.
  // Returns: 1 on success, 0 on failure (reported as described above).
  // Pre: the link is not open.
  int Open(const std::string& portName, uint32_t baudRate);
  // Returns: the bytes the port accepted within the write time-out; 0 when closed.
  uint32_t Write(const uint8_t* bytes, uint32_t count);

  bool IsOpen() const { return port_ != nullptr; }
  const std::string& portName() const { return portName_; }
  MessagePoster* owner() const { return owner_; }

 private:
  void ReadLoop();

  Callback callback_;
  void* context_;
  MessagePoster* owner_;  // kept for the owner; the link posts nothing itself
  PortOpener opener_;
  std::unique_ptr<platform::SerialPort> port_;
  std::thread readerThread_;
  uint8_t rxBuffer_[kRxBufferBytes] = {};  // reader thread only
  uint32_t rxCount_ = 0;
  std::string portName_;
};

}  // namespace surface
