// A program a tool runs beside itself (the console, the virtual surface, an
// encoder), with its standard output and error on one pipe read line by line.
//
// Thread: one owner thread. Destroying a child that still runs kills it
// (SIGKILL) and reaps it, so no tool leaves a process behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path, or a name looked up in PATH) with `argv` and
  // standard input from /dev/null. Returns: false with *error set.
  bool Start(const std::vector<std::string>& argv, std::string* error);

  // The read end of the output pipe (non-blocking), for poll(); -1 once closed.
  int OutputFd() const { return outFd_; }
  // Reads what has arrived. Returns: the complete lines (without "\n"); at the
  // end of the output also a last unterminated line.
  std::vector<std::string> ReadLines();

  // Reaps the child if it has ended. Returns: true while it runs.
  bool Running();
  // Waits up to `timeoutMs` (host time; -1 = no limit) for the end, reading
  // nothing meanwhile. Returns: true if it ended.
  bool WaitExit(int timeoutMs);
  void Signal(int signal) const;

  // After the end: the exit code, or -1 when a signal ended it (TermSignal()).
  int ExitCode() const { return exitCode_; }
  int TermSignal() const { return termSignal_; }
  // "exit 0", "killed by signal 9", "running".
  std::string Outcome() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  int outFd_ = -1;
  std::string partial_;
};
