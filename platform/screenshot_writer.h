// ScreenshotWriter: writes pictures of the screen as PNG files on a thread of
// its own, so that a console taking a picture every few hundred milliseconds
// (--screenshot-every) never holds its UI thread for the encoding.
//
// Take copies the pixels (a memcpy) and returns; the writer encodes them into
// PATH.tmp and renames that to PATH, so whoever watches the folder never reads
// half a file. At most kPending pictures wait; a picture beyond them is
// dropped and logged (the writer is that far behind).
//
// Thread: Take and Flush on the owner's thread (the UI thread); the encoding
// on the writer's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"

namespace platform {

class ScreenshotWriter {
 public:
  static constexpr size_t kPending = 8;  // 6 MB of 800x480 pictures

  ScreenshotWriter();
  ~ScreenshotWriter();  // writes what waits, then ends the thread
  ScreenshotWriter(const ScreenshotWriter&) = delete;
  ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

  // Returns: false (and logs) when the picture had to be dropped.
  bool Take(const Surface& surface, const std::string& path);
  // Waits until every picture taken so far is written.
  void Flush();

 private:
  struct Picture {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
    std::string path;
  };
  void Run();

  std::mutex mutex_;  // held only to queue or take a picture
  std::condition_variable changed_;
  std::deque<Picture> pending_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace platform
