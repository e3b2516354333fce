// The serial port the dialog opens: a host tty device (termios) held by this
// process alone, with the dialog's line settings, raw bytes and no flow
// control, and reads bounded by time-outs:
//   - a read waits up to totalConstantMs + totalMultiplierMs per byte asked
//     for, returns once intervalMs pass without a further byte, and returns
//     at once when the caller's stop event is signalled;
//   - a write has no time-out: with no flow control the line always drains.
//
// linetest links nothing of the console, so this is its own small termios
// layer; it is the only file of the program that talks to the tty driver.
//
// Thread: one thread may Read while another Writes; the rest on the thread
// that opened the port. StopEvent::Signal from any thread.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/linetest/line_settings.h"

namespace linetest {

struct ReadTimeouts {
  int intervalMs = 0;
  int totalMultiplierMs = 0;
  int totalConstantMs = 0;
};

// A manual-reset event: once signalled it stays signalled. Thread: any.
class StopEvent {
 public:
  StopEvent();  // not signalled
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  void Signal();
  bool IsSignalled() const;  // tests without waiting
  int PollDescriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Fills the framing, speed and mode fields of *t for `settings`, leaving the
// rest as read from the device.
// Returns: false when termios cannot express the settings (1.5 stop bits
// exist only with 5 data bits; a baud rate without a speed constant).
bool ToTermios(const LineSettings& settings, termios* t);

class LinePort {
 public:
  // Opens `hostPath` for reading and writing, refused when another program
  // (or another open in this one) holds it.
  // Returns: the port, or null.
  static std::unique_ptr<LinePort> Open(const std::string& hostPath);
  ~LinePort();  // drops the lock and closes the device
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;

  // Applies the settings and reads them back; DTR and RTS are dropped where
  // the device has them.
  // Returns: false when the device refuses or silently alters them.
  bool Configure(const LineSettings& settings);
  // Returns: false when the device refuses the non-blocking read mode.
  bool SetReadTimeouts(const ReadTimeouts& timeouts);
  // Discards what is queued in both directions.
  void Purge();

  // Reads up to `capacity` bytes as the time-outs allow.
  // Returns: bytes read (0 when none came in time or `stop` is signalled),
  // or -1 when the device failed (hung up, gone).
  int Read(uint8_t* bytes, size_t capacity, const StopEvent& stop);
  // Returns: bytes written before a failure (all of them normally).
  size_t Write(const uint8_t* bytes, size_t count);

 private:
  explicit LinePort(int fd);

  const int fd_;
  ReadTimeouts timeouts_;
};

}  // namespace linetest
