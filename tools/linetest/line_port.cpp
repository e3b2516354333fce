#include "tools/linetest/line_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace linetest {
namespace {

using Clock = std::chrono::steady_clock;

bool SpeedOf(uint32_t baudRate, speed_t* speed) {
  // clang-format off
  static constexpr struct { uint32_t rate; speed_t constant; } kSpeeds[] = {
      {19200, B19200}, {38400, B38400}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  // clang-format on
  const auto* found = std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [&](auto& s) { return s.rate == baudRate; });
  if (found == std::end(kSpeeds)) return false;
  *speed = found->constant;
  return true;
}

// Unix98 pseudo-terminal slaves have the character majors 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// tcsetattr succeeds when any part of a change was made, so a driver that
// cannot do a rate or a parity shows only in what it reports back.
bool LineAsAsked(const termios& asked, const termios& got, bool pseudoTerminal) {
  tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  // A pseudo-terminal has no line: its driver always reports 8 bits and
  // clears the parity enable, whatever was asked.
  if (pseudoTerminal) framing &= ~(CSIZE | PARENB);
  return (asked.c_cflag & framing) == (got.c_cflag & framing) && cfgetispeed(&asked) == cfgetispeed(&got) &&
         cfgetospeed(&asked) == cfgetospeed(&got);
}

int MillisecondsUntil(Clock::time_point limit) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

StopEvent::StopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) close(fd_);
}

void StopEvent::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = write(fd_, &one, sizeof one);
}

bool StopEvent::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool ToTermios(const LineSettings& settings, termios* t) {
  speed_t speed{};
  if (!SpeedOf(settings.baudRate, &speed)) return false;
  if (settings.dataBits != 7 && settings.dataBits != 8) return false;
  if (settings.stopBits == StopBits::kOneAndHalf) return false;  // only CSTOPB with CS5 means 1.5

  // Binary: no line editing, echo, signals or byte translation; parity is
  // sent but not checked on input; no XON/XOFF or RTS/CTS flow control and
  // the modem lines neither gate reception nor drop on close.
  t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t->c_oflag &= ~OPOST;
  t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t->c_cflag |= (settings.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  if (settings.stopBits == StopBits::kTwo) t->c_cflag |= CSTOPB;
  switch (settings.parity) {
    case Parity::kNone: break;
    case Parity::kOdd: t->c_cflag |= PARENB | PARODD; break;
    case Parity::kEven: t->c_cflag |= PARENB; break;
    case Parity::kMark: t->c_cflag |= PARENB | PARODD | CMSPAR; break;  // "sticky" odd: always 1
  }
  return cfsetispeed(t, speed) == 0 && cfsetospeed(t, speed) == 0;
}

std::unique_ptr<LinePort> LinePort::Open(const std::string& hostPath) {
  const int fd = open(hostPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Not shared: the lock keeps out programs that take it too (the console
  // does); TIOCEXCL keeps out other users' opens of the terminal.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  return std::unique_ptr<LinePort>(new LinePort(fd));
}

LinePort::LinePort(int fd) : fd_(fd) {}

LinePort::~LinePort() {
  ioctl(fd_, TIOCNXCL);  // the flag outlives this descriptor while others hold the tty
  close(fd_);
}

bool LinePort::Configure(const LineSettings& settings) {
  termios asked{};
  if (tcgetattr(fd_, &asked) != 0 || !ToTermios(settings, &asked)) return false;
  termios got{};
  if (tcsetattr(fd_, TCSANOW, &asked) != 0 || tcgetattr(fd_, &got) != 0) return false;
  if (!LineAsAsked(asked, got, IsPseudoTerminal(fd_))) return false;
  // Opening a tty raises DTR and RTS; nothing here drives them. A device
  // without modem lines refuses the request, which changes nothing.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_, TIOCMBIC, &lines);
  // The kernel's tty buffers have fixed sizes, so there is no queue size to
  // set; the receive thread drains them continuously.
  return true;
}

bool LinePort::SetReadTimeouts(const ReadTimeouts& timeouts) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  // The descriptor never blocks; Read does the waiting, so that a stop
  // request can cut it short.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  timeouts_ = timeouts;
  return true;
}

void LinePort::Purge() { tcflush(fd_, TCIOFLUSH); }

int LinePort::Read(uint8_t* bytes, size_t capacity, const StopEvent& stop) {
  const auto total = Clock::now() + std::chrono::milliseconds(timeouts_.totalConstantMs +
                                                              static_cast<long long>(timeouts_.totalMultiplierMs) *
                                                                  static_cast<long long>(capacity));
  size_t got = 0;
  while (got < capacity) {
    // Until the first byte only the total time counts; after it, a pause
    // longer than the interval ends the read as well.
    Clock::time_point limit = total;
    if (got > 0 && timeouts_.intervalMs > 0) {
      limit = std::min(total, Clock::now() + std::chrono::milliseconds(timeouts_.intervalMs));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.PollDescriptor(), POLLIN, 0}};
    const int ready = poll(fds, 2, MillisecondsUntil(limit));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) break;
    const ssize_t n = read(fd_, bytes + got, capacity - got);
    const bool hungUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if ((n == 0 && hungUp) || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // Hung up or gone: hand out what came before, then report the failure.
      return got > 0 ? static_cast<int>(got) : -1;
    }
  }
  return static_cast<int>(got);
}

size_t LinePort::Write(const uint8_t* bytes, size_t count) {
  size_t written = 0;
  while (written < count) {
    const ssize_t put = write(fd_, bytes + written, count - written);
    if (put > 0) {
      written += static_cast<size_t>(put);
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      pollfd out{fd_, POLLOUT, 0};
      if (poll(&out, 1, -1) < 0 && errno != EINTR) break;
      if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
  }
  return written;
}

}  // namespace linetest
