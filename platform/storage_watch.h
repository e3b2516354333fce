// Storage notices: a storage device arriving or leaving shows up as a folder
// appearing in or vanishing from the device root. Each such change is posted as
// kMsgStorageChange (wParam kStorageArrived / kStorageRemoved, lParam kDevicePort).
//
// Thread: the watcher runs its own thread; construct and destroy on one thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/main_loop.h"

namespace platform {

class StorageWatcher {
 public:
  // Starts watching hostFolder. A folder that cannot be watched is logged once
  // and the watcher does nothing (the console runs on without notices).
  StorageWatcher(const std::string& hostFolder, MessagePoster* target);
  ~StorageWatcher();
  StorageWatcher(const StorageWatcher&) = delete;
  StorageWatcher& operator=(const StorageWatcher&) = delete;

  bool Watching() const { return inotifyFd_ >= 0; }

 private:
  void Loop();

  MessagePoster* target_;
  int inotifyFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform
