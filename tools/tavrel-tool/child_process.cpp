/*
 * Runs one program with its stdout and stderr joined in a single pipe that the caller polls. Start
 * sets the process id and the pipe, ReadLines empties the pipe without blocking, and Running
 * collects the exit status. WaitExit and the destructor build on Running. Outcome reports only
 * what Running has recorded, so it says "running" until one of these has seen the end.
 */
#include "tools/tavrel-tool/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && Running()) {
    // SIGKILL cannot be caught, so the unlimited wait can follow; it collects the status and
    // leaves no zombie.
    Signal(SIGKILL);
    WaitExit(-1);
  }
  if (outFd_ >= 0) close(outFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or read would never report the end of the output.
  close(out[1]);
  if (failed != 0) {
    close(out[0]);
    // The spawn call may leave the id unspecified on failure, and the other methods take a
    // positive one as started.
    pid_ = -1;
    *error = "cannot start " + argv[0] + ": " + std::strerror(failed);
    return false;
  }
  outFd_ = out[0];
  // Affects only the read end, so the child's own writes still block when the pipe is full.
  fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  return true;
}

std::vector<std::string> ChildProcess::ReadLines() {
  std::vector<std::string> lines;
  if (outFd_ < 0) return lines;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;  // nothing more for now
    if (got == 0) {      // the child and every process it started closed the pipe
      close(outFd_);
      outFd_ = -1;
      if (!partial_.empty()) lines.push_back(std::move(partial_));
      partial_.clear();
      break;
    }
    partial_.append(buffer, static_cast<size_t>(got));
  }
  // While the pipe is open, "x\ny" yields "x" and keeps "y" for the next call.
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    lines.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  return lines;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got != pid_) return true;
  // Once collected, the id may be reused by the system, so it must not be waited for or signalled
  // again.
  ended_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  return false;
}

bool ChildProcess::WaitExit(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    // A negative timeout never expires; 0 checks once.
    if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
    poll(nullptr, 0, 5);
  }
  return true;
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

std::string ChildProcess::Outcome() const {
  if (pid_ <= 0) return "not started";
  if (!ended_) return "running";
  if (termSignal_ != 0) return "killed by signal " + std::to_string(termSignal_);
  return "exit " + std::to_string(exitCode_);
}
