// A pseudo-terminal for the linetest tests: the test is the far end of the
// line on the master; the code under test opens the slave by its path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class TestPty {
 public:
  TestPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    // Our own slave descriptor: the line stays up between the program's
    // opens, and lets the test read the line settings back.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  ~TestPty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  void Send(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) return;
      done += static_cast<size_t>(put);
    }
  }

  // Returns: what reaches the master, waiting up to `firstMs` for a first
  // byte and then until `quietMs` pass without one.
  std::vector<uint8_t> Receive(int quietMs, int firstMs = 0) const {
    std::vector<uint8_t> got;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, got.empty() ? std::max(firstMs, quietMs) : quietMs) > 0) {
      uint8_t buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // The far end goes away: the slave sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};
