// The library's threads: the storage browser's two scan threads (with a test
// that browses while they run, for ThreadSanitizer) and the store's background save.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library/tag_reader.h"
#include "tests/common/recording_poster.h"
#include "tests/library/browser_fixture.h"

namespace {

using librarytest::Browser;
using librarytest::LayOutRoot;
using librarytest::TempRoot;

// Waits until the scan threads have finished `count` scans in all.
void AwaitScans(const Browser& b, uint64_t count) { ASSERT_TRUE(b.browser.WaitForScans(count, 10000)); }

TEST(StorageBrowserThreads, ScansTheRootAtStartAndEachOpenedFolder) {
  TempRoot root;
  LayOutRoot(root);
  root.File("Storage Card/Music/a.mp3");
  Browser b;
  b.browser.Start();
  AwaitScans(b, 1);
  ASSERT_TRUE(b.Select(u"Storage Card"));
  const uint64_t before = b.browser.ScansCompleted();
  b.browser.BrowseOpen();
  AwaitScans(b, before + 1);
  // The root-scan thread may have rescanned "\" before the path changed; the
  // folder scan comes after it.
  while (b.Names() != std::vector<std::u16string>{u"Music"}) AwaitScans(b, b.browser.ScansCompleted() + 1);
  b.browser.Stop();
}

TEST(StorageBrowserThreads, OpeningAFolderDuringAScanListsTheNewFolderCompletely) {
  TempRoot root;
  root.Folder("Storage Card/Big/0 Inner");
  for (int i = 0; i < 1000; ++i) root.File("Storage Card/Big/" + std::to_string(1000 + i) + ".mp3");
  for (const char* f : {"x.mp3", "y.mp3", "z.mp3"}) root.File(std::string("Storage Card/Big/0 Inner/") + f);
  Browser b;
  b.browser.ScanFolder(u"\\");
  ASSERT_TRUE(b.Select(u"Storage Card"));
  b.browser.BrowseOpen();
  b.Scan();
  b.browser.Start();  // the root passes scan nothing: the path is not the root
  AwaitScans(b, 1);   // the folder thread's first scan: the open above, still pending
  ASSERT_TRUE(b.Select(u"Big"));
  const uint64_t before = b.browser.ScansCompleted();
  b.browser.BrowseOpen();
  // As soon as the big folder's first entry is listed, open it while the rest
  // of the folder is still being scanned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b.fileList.GetName(0).View() != u"0 Inner" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(b.fileList.GetSelectedName().View(), u"0 Inner");
  b.browser.BrowseOpen();
  AwaitScans(b, before + 2);
  EXPECT_EQ(b.Names(), (std::vector<std::u16string>{u"x.mp3", u"y.mp3", u"z.mp3"}));
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\Big\\0 Inner\\");
  b.browser.Stop();
}

// Opening a folder while a scan runs stops that scan; stopping the threads right
// after must not leave that stop behind for a scan asked for later.
TEST(StorageBrowserThreads, AScanAbortedByAnOpenDoesNotEmptyTheNextScan) {
  TempRoot root;
  root.Folder("Storage Card/Big/0 Inner");
  for (int i = 0; i < 3000; ++i) root.File("Storage Card/Big/" + std::to_string(1000 + i) + ".mp3");
  Browser b;
  b.browser.ScanFolder(u"\\");
  ASSERT_TRUE(b.Select(u"Storage Card"));
  b.browser.BrowseOpen();
  // Open the inner folder while the big one is still being listed; a busy
  // machine may let the listing finish first, so the scene is set again then.
  bool interrupted = false;
  for (int attempt = 0; attempt < 50 && !interrupted; ++attempt) {
    b.Scan();
    ASSERT_TRUE(b.Select(u"Big"));
    b.browser.BrowseOpen();  // the folder thread scans the big folder as soon as it runs
    const uint64_t before = b.browser.ScansCompleted();
    b.browser.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(b.browser.Scanning() && b.fileList.GetName(0).View() == u"0 Inner") &&
           b.browser.ScansCompleted() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (b.browser.Scanning() && b.fileList.GetSelectedName().View() == u"0 Inner") {
      b.browser.BrowseOpen();
      interrupted = true;
    }
    b.browser.Stop();  // before the folder thread could scan the inner folder
    b.browser.BrowseBack();
    if (interrupted) b.browser.BrowseBack();
  }
  ASSERT_TRUE(interrupted) << "the big folder was always listed before it could be interrupted";
  ASSERT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\");
  b.Scan();
  EXPECT_EQ(b.Names(), std::vector<std::u16string>{u"Big"});
}

TEST(StorageBrowserThreads, StopsPromptlyBetweenRootPasses) {
  TempRoot root;
  LayOutRoot(root);
  Browser b;
  b.browser.Start();
  AwaitScans(b, 1);
  const auto start = std::chrono::steady_clock::now();
  b.browser.Stop();  // the root thread sleeps 2 s between its passes
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  const uint64_t after = b.browser.ScansCompleted();
  b.browser.OnStorageChanged();
  EXPECT_FALSE(b.browser.WaitForScans(after + 1, 50));  // no thread left to scan
}

// The UI thread browses, draws and reads the list while both scan threads
// rescan: ThreadSanitizer must find no race on the path, the flags or the list.
TEST(StorageBrowserThreads, BrowsingWhileScansRunIsRaceFree) {
  TempRoot root;
  LayOutRoot(root);
  for (int i = 0; i < 40; ++i) root.File("Storage Card/Music/" + std::to_string(i) + ".mp3");
  platform::Display display(nullptr);
  auto screen = std::make_unique<platform::Surface>(800, 480);
  Browser b;
  ASSERT_TRUE(ui::SetupBrowserList(b.fileList, nullptr, &display));
  b.browser.Start();
  for (int step = 0; step < 300; ++step) {
    b.fileList.Draw(screen.get());
    b.fileList.SelectNext();
    if (step % 7 == 0) b.browser.BrowseOpen();
    if (step % 11 == 0) b.browser.BrowseBack();
    if (step % 53 == 0) b.browser.OnStorageChanged();
    b.browser.SelectedFilePath();
    b.browser.SelectedTitle();
    b.fileList.GetSelectedPath();
    if (step % 5 == 0) std::this_thread::yield();
  }
  b.browser.Stop();
  EXPECT_FALSE(b.browser.Scanning());
  b.browser.OnStorageChanged();
  b.Scan();
  EXPECT_EQ(b.fileList.GetCount(), 5);  // the root list, whatever happened before
}

// An end tag naming `title`.
std::string Titled(const std::string& title) {
  std::string tag = "TAG" + title;
  tag.resize(128, '\0');
  return std::string(3000, '\x55') + tag;
}

TEST(TagReaderThread, ReadsOffTheCallersThreadAndGivesOnlyTheLatestRequestOfASide) {
  TempRoot root;
  root.File("a.mp3", Titled("Alpha"));
  root.File("b.mp3", Titled("Beta"));
  RecordingPoster poster;
  library::TagReader reader(&poster);
  auto readyFor = [&](int side, uint32_t ticket) {
    return poster.WaitUntil([&](const std::vector<Posted>& posts) {
      for (const Posted& p : posts)
        if (p.id == WM_TAGS_READY && p.wParam == side && p.lParam == ticket) return true;
      return false;
    });
  };
  const uint32_t a = reader.Request(0, WideString(u"\\a.mp3"));
  ASSERT_TRUE(readyFor(0, a));
  const std::optional<library::TrackTags> tags = reader.Take(0, a);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->Title(u"").View(), u"Alpha");
  EXPECT_FALSE(reader.Take(0, a).has_value());  // taken once

  // A second load of the side before the first's tags are taken: only the second counts.
  const uint32_t first = reader.Request(1, WideString(u"\\a.mp3"));
  const uint32_t second = reader.Request(1, WideString(u"\\b.mp3"));
  ASSERT_TRUE(readyFor(1, second));
  EXPECT_FALSE(reader.Take(1, first).has_value());
  const std::optional<library::TrackTags> latest = reader.Take(1, second);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->Title(u"").View(), u"Beta");

  // Forgotten (the load failed): nothing is taken.
  const uint32_t gone = reader.Request(0, WideString(u"\\b.mp3"));
  reader.Forget(0);
  EXPECT_FALSE(reader.Take(0, gone).has_value());
}

TrackSettings Record(std::u16string_view path, float bpm, int32_t cue1 = -1) {
  TrackSettings r;
  r.path = WideString(path);
  r.bpm = bpm;
  r.cue1 = cue1;
  return r;
}

TEST(TrackSettingsStoreThreads, SavesInTheBackgroundAfterAChange) {
  TempRoot root;
  TrackSettingsStore store;
  store.StartAutoSave(20);
  store.Update(Record(u"\\a.mp3", 120, 500));
  ASSERT_TRUE(store.WaitForSaves(1, 10000));
  EXPECT_EQ(TrackSettingsStore().Find(u"\\a.mp3")->cue1, 500);
  store.Update(Record(u"\\a.mp3", 121));
  ASSERT_TRUE(store.WaitForSaves(2, 10000));
  EXPECT_EQ(TrackSettingsStore().Find(u"\\a.mp3")->bpm, 121.0f);
  store.StopAutoSave();
  store.Update(Record(u"\\a.mp3", 122));  // no saver: stays in memory until saved
  EXPECT_TRUE(store.Dirty());
}

}  // namespace
