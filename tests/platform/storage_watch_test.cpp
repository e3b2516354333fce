/*
 * Checks that a storage watcher posts one notice when a folder appears under its root and one when
 * it goes, and that a missing root leaves it idle. A recording poster collects the notices, and
 * the test waits on it.
 */
#include "platform/storage_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "tests/common/recording_poster.h"

namespace fs = std::filesystem;

namespace {

TEST(StorageWatcher, FoldersArrivingAndLeavingPostNotices) {
  const fs::path root = fs::temp_directory_path() / ("tavrel-storage-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  RecordingPoster recorder;
  {
    platform::StorageWatcher watcher(root.string(), &recorder);
    ASSERT_TRUE(watcher.Watching());
    std::ofstream(root / "plain-file.txt") << "x";  // files are no storage devices
    fs::create_directory(root / "Storage Card");
    // Waits for the arrival before removing the folder, so the watcher cannot miss a folder that
    // came and went at once.
    ASSERT_TRUE(recorder.WaitUntil([](const auto& p) { return p.size() >= 1; }, 5000));
    fs::remove(root / "Storage Card");
    ASSERT_TRUE(recorder.WaitUntil([](const auto& p) { return p.size() >= 2; }, 5000));
  }
  const auto seen = recorder.posts();
  // Exactly two: the plain file must not have caused a third. The watcher is already destroyed
  // here.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, platform::kMsgStorageChange);
  EXPECT_EQ(seen[0].wParam, platform::kStorageArrived);
  EXPECT_EQ(seen[0].lParam, platform::kDevicePort);
  EXPECT_EQ(seen[1].wParam, platform::kStorageRemoved);
  fs::remove_all(root);
}

TEST(StorageWatcher, MissingFolderIsHarmless) {
  RecordingPoster recorder;
  platform::StorageWatcher watcher("/no/such/folder/at/all", &recorder);
  EXPECT_FALSE(watcher.Watching());
}

}  // namespace
