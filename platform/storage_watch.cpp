/*
 * Turns inotify events on one host folder into messages posted to the target. The constructor
 * opens the inotify descriptor and a stop pipe, then starts a thread in Loop, which sleeps in poll
 * on both. The destructor writes a byte to the pipe and joins the thread before closing the
 * descriptors, so Loop cannot use a closed one. The target is held as a plain pointer and must
 * outlive the watcher.
 */
#include "platform/storage_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/debug_log.h"

namespace platform {

StorageWatcher::StorageWatcher(const std::string& hostFolder, MessagePoster* target) : target_(target) {
  inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd_ >= 0 &&
      inotify_add_watch(inotifyFd_, hostFolder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    close(inotifyFd_);
    inotifyFd_ = -1;
  }
  if (inotifyFd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    DebugLine(LogLevel::Error, "storage notices unavailable for %s: %s", hostFolder.c_str(), std::strerror(errno));
    if (inotifyFd_ >= 0) close(inotifyFd_);
    inotifyFd_ = -1;
    return;
  }
  thread_ = std::thread([this] { Loop(); });
}

StorageWatcher::~StorageWatcher() {
  if (thread_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {inotifyFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void StorageWatcher::Loop() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is looked at first, so events still unread at shutdown are dropped.
    if (fds[1].revents != 0) return;
    const ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
    // The descriptor is non-blocking: with nothing to read this gives -1 and the loop returns to
    // poll.
    if (n <= 0) continue;
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Records vary in length, as len counts the name with its padding. Stepping on before the
      // filter lets continue reach the next record.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_ISDIR) == 0) continue;
      const bool arrived = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
      DebugLine(LogLevel::Debug, "storage %s: %s", arrived ? "arrived" : "removed", event->len ? event->name : "");
      target_->Post(kMsgStorageChange, arrived ? kStorageArrived : kStorageRemoved, kDevicePort);
    }
  }
}

}  // namespace platform
