// A serial port on a host device (termios): opened for this program alone,
// set to a baud rate with 8 data bits, no parity, one stop bit and no flow
// control, with the time-outs the control link relies on:
//   - Read returns at once with whatever is buffered (possibly nothing);
//   - Write gives up after the write time-out (default 50 ms);
//   - WaitEvent sleeps until bytes arrive or a watched modem line changes.
//
// SerialPort is an interface so that the link can run on another kind of
// port (a test double, a network bridge); OpenSerialPort gives the termios one.
// A pseudo-terminal works like a port without modem lines.
//
// Thread: one thread may Read/WaitEvent while another Writes; CancelWait from
// any thread. The rest on the thread that owns the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Event bits of WaitEvent and SetEventMask.
enum SerialEvent : uint32_t {
  kSerialBytes = 1u << 0,    // bytes were received
  kSerialCts = 1u << 1,      // clear-to-send changed
  kSerialDsr = 1u << 2,      // data-set-ready changed
  kSerialCarrier = 1u << 3,  // carrier detect changed
  kSerialRing = 1u << 4,     // ring indicator changed
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Applies baud rate and 8N1 framing, raw bytes, no flow control.
  // Returns: false when the device takes no serial settings or the rate is not one it knows.
  virtual bool Configure(uint32_t baudRate) = 0;
  // Reads return at once; writes give up after writeTimeoutMs.
  // Returns: false when the device refuses the settings.
  virtual bool SetTimeouts(uint32_t writeTimeoutMs) = 0;

  // Which events WaitEvent watches from now on.
  // Returns: false when the port has failed or the wait was cancelled.
  virtual bool SetEventMask(uint32_t events) = 0;
  // Sleeps until a watched event happens; *events gets the SerialEvent bits seen.
  // Returns: false when the port failed (device gone, hung up) or CancelWait was called.
  virtual bool WaitEvent(uint32_t* events) = 0;
  // Wakes WaitEvent and makes every later wait fail. Thread: any.
  virtual void CancelWait() = 0;

  // Returns: bytes read (0 when nothing is buffered), or -1 when the port failed.
  virtual int Read(uint8_t* bytes, size_t capacity) = 0;
  // Returns: bytes the port accepted before the write time-out (0 on failure).
  virtual size_t Write(const uint8_t* bytes, size_t count) = 0;
};

// Opens a host device such as /dev/ttyS1 for this process alone: a device
// another program holds (or this one, through another open) is refused.
// Returns: the port, or null with *error naming the reason.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& hostPath, std::string* error);

}  // namespace platform
