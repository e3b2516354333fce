// A pseudo-terminal pair for the link tests: the test plays the surface on the
// master side, the code under test opens the slave by its path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/options.h"

// Writes all of `bytes` to `fd`. Returns: false when it could not.
inline bool WriteAllTo(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, bytes, count);
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// Reads exactly `count` bytes from `fd`, or what came within timeoutMs.
inline std::vector<uint8_t> ReadWithin(int fd, size_t count, int timeoutMs) {
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    // Holding one slave descriptor keeps the master from seeing a hang-up
    // between the openings of the code under test.
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyPair() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  // Maps "COMn:" to this pair's slave for the code under test.
  void MapPort(int n) const {
    platform::HostOptions options;
    options.ports.push_back({n, slavePath_});
    platform::SetCurrentOptions(options);
  }

  bool WriteAll(const uint8_t* bytes, size_t count) const { return WriteAllTo(master_, bytes, count); }
  bool WriteAll(const std::vector<uint8_t>& bytes) const { return WriteAll(bytes.data(), bytes.size()); }

  // Reads exactly `count` bytes from the master, or what came within timeoutMs.
  std::vector<uint8_t> Read(size_t count, int timeoutMs = 5000) const { return ReadWithin(master_, count, timeoutMs); }

  // Returns: the bytes waiting at the master, not yet read.
  size_t Unread() const {
    int n = 0;
    return ioctl(master_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Returns: true when nothing arrives at the master within `ms`.
  bool Silent(int ms) const {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};
