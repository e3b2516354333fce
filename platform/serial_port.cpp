#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

constexpr uint32_t kModemEvents = kSerialCts | kSerialDsr | kSerialCarrier | kSerialRing;
// The kernel offers no poll for modem lines next to data, so lines are sampled
// this often while any is watched: quick enough for a human-scale change.
constexpr int kModemSampleMs = 10;

bool BaudConstant(uint32_t baudRate, speed_t* speed) {
  struct Rate {
    uint32_t rate;
    speed_t constant;
  };
  static constexpr Rate kRates[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                                    {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                                    {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const Rate& r : kRates) {
    if (r.rate == baudRate) {
      *speed = r.constant;
      return true;
    }
  }
  return false;
}

uint32_t LineChanges(int changedBits) {
  uint32_t events = 0;
  if (changedBits & TIOCM_CTS) events |= kSerialCts;
  if (changedBits & TIOCM_DSR) events |= kSerialDsr;
  if (changedBits & TIOCM_CAR) events |= kSerialCarrier;
  if (changedBits & TIOCM_RNG) events |= kSerialRing;
  return events;
}

class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, int cancelFd) : fd_(fd), cancelFd_(cancelFd) {
    modemLines_ = ioctl(fd_, TIOCMGET, &lastLines_) == 0;
  }
  ~TermiosPort() override {
    ioctl(fd_, TIOCNXCL);  // the next program may open the device again
    close(fd_);
    close(cancelFd_);
  }

  bool Configure(uint32_t baudRate) override {
    termios t{};
    speed_t speed{};
    if (!BaudConstant(baudRate, &speed) || tcgetattr(fd_, &t) != 0) return false;
    // Raw 8N1: no line editing, echo, signals or byte translation, which would
    // corrupt binary frames; no software or hardware flow control, as the
    // surface wires only receive and transmit; modem lines do not hang up.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  bool SetTimeouts(uint32_t writeTimeoutMs) override {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    t.c_cc[VMIN] = 0;  // with the non-blocking descriptor: a read never waits
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    writeTimeoutMs_ = writeTimeoutMs;
    return true;
  }

  bool SetEventMask(uint32_t events) override {
    if (cancelled_.load(std::memory_order_acquire)) return false;
    mask_ = events;
    // Changes count from now on, as with a freshly armed wait.
    if (modemLines_) ioctl(fd_, TIOCMGET, &lastLines_);
    return true;
  }

  bool WaitEvent(uint32_t* events) override {
    *events = 0;
    for (;;) {
      if (cancelled_.load(std::memory_order_acquire)) return false;
      const bool watchLines = modemLines_ && (mask_ & kModemEvents) != 0;
      pollfd fds[2] = {{fd_, static_cast<short>((mask_ & kSerialBytes) ? POLLIN : 0), 0}, {cancelFd_, POLLIN, 0}};
      const int ready = poll(fds, 2, watchLines ? kModemSampleMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0 || cancelled_.load(std::memory_order_acquire)) return false;
      const short revents = fds[0].revents;
      if (revents & POLLNVAL) return false;
      if (revents & (POLLHUP | POLLERR)) {
        // A hung-up device still hands out what it had buffered, then fails.
        int pending = 0;
        if (!(mask_ & kSerialBytes) || ioctl(fd_, FIONREAD, &pending) != 0 || pending <= 0) return false;
        *events |= kSerialBytes;
      } else if (revents & POLLIN) {
        *events |= kSerialBytes;
      }
      if (watchLines) {
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) != 0) return false;
        *events |= LineChanges(lines ^ lastLines_) & mask_;
        lastLines_ = lines;
      }
      if (*events != 0) return true;
    }
  }

  void CancelWait() override {
    cancelled_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(cancelFd_, &one, sizeof one);
  }

  int Read(uint8_t* bytes, size_t capacity) override {
    for (;;) {
      const ssize_t got = read(fd_, bytes, capacity);
      if (got >= 0) return static_cast<int>(got);
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  size_t Write(const uint8_t* bytes, size_t count) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
    size_t written = 0;
    while (written < count) {
      const ssize_t put = write(fd_, bytes + written, count - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd out{fd_, POLLOUT, 0};
      if (poll(&out, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
      if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    return written;
  }

 private:
  const int fd_;
  const int cancelFd_;
  std::atomic<bool> cancelled_{false};
  uint32_t writeTimeoutMs_ = 50;
  uint32_t mask_ = 0;        // reader thread only
  bool modemLines_ = false;  // the device reports modem lines (a pseudo-terminal does not)
  int lastLines_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& hostPath, std::string* error) {
  auto fail = [error, &hostPath](const char* what) {
    if (error != nullptr) *error = hostPath + ": " + what;
    return nullptr;
  };
  if (hostPath.empty()) return fail("no such port");
  const int fd = open(hostPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // Cooperating programs honour the lock; TIOCEXCL also stops other users'
  // opens of a terminal device (the superuser passes it, hence the lock).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return fail("in use by another program");
  }
  ioctl(fd, TIOCEXCL);
  const int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    const int saved = errno;
    close(fd);
    return fail(std::strerror(saved));
  }
  return std::make_unique<TermiosPort>(fd, cancelFd);
}

}  // namespace platform
