#include "platform/storage_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Recorder : public platform::MessagePoster {
 public:
  void Post(uint32_t id, int64_t w, int64_t l) override {
    std::lock_guard<std::mutex> g(m_);
    seen_.push_back({id, w, l});
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
  }
  std::vector<platform::Message> Seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<platform::Message> seen_;
};

TEST(StorageWatcher, FoldersArrivingAndLeavingPostNotices) {
  const fs::path root = fs::temp_directory_path() / ("tavrel-storage-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  Recorder recorder;
  {
    platform::StorageWatcher watcher(root.string(), &recorder);
    ASSERT_TRUE(watcher.Watching());
    std::ofstream(root / "plain-file.txt") << "x";  // files are no storage devices
    fs::create_directory(root / "Storage Card");
    ASSERT_TRUE(recorder.WaitFor(1));
    fs::remove(root / "Storage Card");
    ASSERT_TRUE(recorder.WaitFor(2));
  }
  const auto seen = recorder.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, platform::kMsgStorageChange);
  EXPECT_EQ(seen[0].wParam, platform::kStorageArrived);
  EXPECT_EQ(seen[0].lParam, platform::kDevicePort);
  EXPECT_EQ(seen[1].wParam, platform::kStorageRemoved);
  fs::remove_all(root);
}

TEST(StorageWatcher, MissingFolderIsHarmless) {
  Recorder recorder;
  platform::StorageWatcher watcher("/no/such/folder/at/all", &recorder);
  EXPECT_FALSE(watcher.Watching());
}

}  // namespace
