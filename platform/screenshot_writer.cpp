/*
 * Queues copied screen pictures and writes them out on one background thread. A single condition
 * variable serves both directions: Take and the destructor wake Run, and Run wakes Flush after
 * each picture, which is why every signal is a notify_all. Encoding and renaming happen with the
 * mutex released, so Take does not wait for the disk.
 */
#include "platform/screenshot_writer.h"

#include <cstdio>

#include "platform/debug_log.h"

namespace platform {

ScreenshotWriter::ScreenshotWriter() : thread_([this] { Run(); }) {}

ScreenshotWriter::~ScreenshotWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool ScreenshotWriter::Take(const Surface& surface, const std::string& path) {
  Picture picture;
  picture.width = surface.Width();
  picture.height = surface.Height();
  picture.pixels.assign(surface.Pixels(), surface.Pixels() + static_cast<size_t>(picture.width) * picture.height);
  picture.path = path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The picture being written has already left the queue, so kPending can wait besides it.
    if (pending_.size() >= kPending) {
      DebugLine(LogLevel::Error, "screenshot: %s dropped, %zu pictures still wait to be written", path.c_str(),
                pending_.size());
      return false;
    }
    pending_.push_back(std::move(picture));
  }
  changed_.notify_all();
  return true;
}

void ScreenshotWriter::Flush() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return pending_.empty() && !writing_; });
}

void ScreenshotWriter::Run() {
  for (;;) {
    Picture picture;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, nothing left
      picture = std::move(pending_.front());
      pending_.pop_front();
      // Set under the same lock as the pop; otherwise Flush could see an empty queue and return
      // while this picture is still unwritten.
      writing_ = true;
    }
    std::string error;
    const std::string temporary = picture.path + ".tmp";
    if (!WritePixelsPng(picture.pixels.data(), picture.width, picture.height, temporary, &error)) {
      DebugLine(LogLevel::Error, "screenshot: %s", error.c_str());
      std::remove(temporary.c_str());
    } else if (std::rename(temporary.c_str(), picture.path.c_str()) != 0) {
      DebugLine(LogLevel::Error, "screenshot: %s cannot be put in place", picture.path.c_str());
      std::remove(temporary.c_str());
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      writing_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace platform
