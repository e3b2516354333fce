// surface-sim run by the tests as a person runs it: its standard output read
// line by line through a pipe, its standard error kept in a file, and, when
// asked, its standard input a pipe the test types keys into. Also the
// console's end of its line.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"

#ifndef SURFACE_SIM_BIN
#error "SURFACE_SIM_BIN names the surface-sim program under test"
#endif

class SurfaceSimProcess {
 public:
  SurfaceSimProcess() = default;
  SurfaceSimProcess(const SurfaceSimProcess&) = delete;
  SurfaceSimProcess& operator=(const SurfaceSimProcess&) = delete;
  ~SurfaceSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (keys_ >= 0) close(keys_);
    if (!err_.empty()) std::filesystem::remove(err_);
  }

  // Starts surface-sim with `args`. `keys`: its standard input is a pipe fed
  // by Type() (else it is the test's own). Returns: false when it could not start.
  bool Start(const std::vector<std::string>& args, bool keys = false) {
    static std::atomic<int> started{0};
    int out[2], in[2] = {-1, -1};
    if (pipe(out) != 0 || (keys && pipe(in) != 0)) return false;
    err_ = (std::filesystem::temp_directory_path() /
            ("surface-sim-err-" + std::to_string(getpid()) + "-" + std::to_string(started++)))
               .string();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (keys) dup2(in[0], 0);
      FILE* e = std::fopen(err_.c_str(), "w");
      if (e) dup2(fileno(e), 2);
      std::vector<char*> argv{const_cast<char*>(SURFACE_SIM_BIN)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(SURFACE_SIM_BIN, argv.data());
      _exit(127);
    }
    close(out[1]);
    if (keys) {
      close(in[0]);
      keys_ = in[1];
    }
    outFd_ = out[0];
    return true;
  }

  // The next line of its output ("" at its end). A surface-sim that says
  // nothing for kStuckMs is taken for stuck and killed, so that a test that
  // waits for a line that never comes fails instead of hanging.
  std::string Line() {
    while (pending_.find('\n') == std::string::npos) {
      pollfd p{outFd_, POLLIN, 0};
      char buffer[512];
      const ssize_t n = outFd_ < 0 || poll(&p, 1, kStuckMs) <= 0 ? -1 : read(outFd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0) Signal(SIGKILL);
        std::string last;
        last.swap(pending_);
        return last;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = pending_.find('\n') + 1;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
  }
  // Lines up to and with the first that holds `text` (all to the end when none does).
  std::string Until(const std::string& text) {
    std::string all;
    for (std::string l = Line(); !l.empty(); l = Line()) {
      all += l;
      if (l.find(text) != std::string::npos) break;
    }
    return all;
  }
  std::string Rest() { return Until("\x01\x02 never printed"); }

  // Types keys on its standard input (Start with keys).
  bool Type(const std::string& keys) const {
    return keys_ >= 0 && write(keys_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Returns: its exit code, or -1 when a signal ended it.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Errors() const {
    std::ifstream in(err_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static constexpr int kStuckMs = 30000;  // far beyond any pause of a working surface-sim

  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string pending_;  // output read but not yet taken as lines
  int keys_ = -1;
  std::string err_;
};

// Greets like a console and returns the open line (null on failure).
inline std::unique_ptr<platform::SerialPort> GreetSurfaceAt(const std::string& link) {
  std::string error;
  auto port = platform::OpenSerialPort(link, &error);
  if (port == nullptr || !port->Configure(38400) || !port->SetTimeouts(50) ||
      !port->SetEventMask(platform::kSerialBytes)) {
    return nullptr;
  }
  const std::vector<uint8_t> greeting = {0xAA, 0x10, 0x00, 0xFF, 0xAA, 0x90, 0x00, 0xFF};
  return port->Write(greeting.data(), greeting.size()) == greeting.size() ? std::move(port) : nullptr;
}

// Reads what the surface sent until `count` bytes came or 5 s passed.
inline std::vector<uint8_t> ReadFrom(platform::SerialPort& port, size_t count) {
  std::vector<uint8_t> got;
  while (got.size() < count) {
    uint32_t events = 0;
    if (!port.WaitEvent(&events)) break;
    uint8_t buffer[256];
    const int n = port.Read(buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}
