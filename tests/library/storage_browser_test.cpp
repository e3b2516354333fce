// The storage browser: what a folder scan lists and how, navigation with open
// and back, the selected path and title. Scans run on the test's thread here;
// library_threads_test.cpp runs the scan threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/library/browser_fixture.h"

namespace {

using librarytest::Browser;
using librarytest::LayOutRoot;
using librarytest::TempRoot;

TEST(StorageBrowser, ListsOnlyTheStoragesAtTheRootWithTheFilesLyingThere) {
  TempRoot root;
  LayOutRoot(root);
  Browser b;
  b.Scan();
  // The order ignores case: by plain character codes "Storage Card" would come before "root.m3u",
  // because capitals sort first.
  const std::vector<std::u16string> expected = {u"Hard Disk", u"My Storage Card 2", u"root.m3u", u"root.mp3",
                                                u"Storage Card"};
  EXPECT_EQ(b.Names(), expected);
}

TEST(StorageBrowser, ListsFoldersTheFilesADeckPlaysAndPlaylists) {
  TempRoot root;
  root.Folder("Storage Card/Music/Sub");
  // Names chosen to sit close to the accepted ones: z.AC is not .aac, q.MP3MP3X contains an
  // accepted extension without ending in it, and list.m3u8 only begins like a playlist. Mixed case
  // in Song2.Mp3, LIST2.M3U and x.AIF must not matter.
  const char* files[] = {"song.mp3", "Song2.Mp3",   "cover.jpg", "list.m3u", "LIST2.M3U", "x.AIF",
                         "y.iff",    "z.AC",        "w.aiff",    "v.wav",    "u.aac",     "t.wma",
                         "noext",    ".hidden.mp3", "q.MP3MP3X", "list.m3u8"};
  for (const char* f : files) root.File(std::string("Storage Card/Music/") + f);
  Browser b;
  TrackSettings known;
  known.path = u"\\Storage Card\\Music\\song.mp3";
  known.bpm = 128.0f;
  // One of the audio files gets a stored tempo, so the listing shows both kinds of detail: "128.0"
  // for it and "N/A" for the others. Folders and playlists have an empty detail.
  b.store.Add(known);

  b.browser.ScanFolder(u"\\Storage Card\\Music\\");
  // clang-format off
  const std::vector<Browser::Entry> expected = {
      {u"list.m3u",  ui::kIconPlaylist, u""},
      {u"LIST2.M3U", ui::kIconPlaylist, u""},
      {u"song.mp3",  ui::kIconAudio,    u"128.0"},
      {u"Song2.Mp3", ui::kIconAudio,    u"N/A"},
      {u"Sub",       ui::kIconFolder,   u""},
      {u"u.aac",     ui::kIconAudio,    u"N/A"},
      {u"v.wav",     ui::kIconAudio,    u"N/A"},
      {u"w.aiff",    ui::kIconAudio,    u"N/A"},
      {u"x.AIF",     ui::kIconAudio,    u"N/A"},  // AIFF by its short extension; "y.iff" is no audio
  };
  // clang-format on
  const auto got = b.Entries();
  // The sizes must match before the loop, which indexes both lists. Folders are sorted in among
  // the files, so "Sub" stands between Song2.Mp3 and u.aac.
  ASSERT_EQ(got.size(), expected.size()) << WideString(b.Names().back()).ToUtf8();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << i;
    EXPECT_EQ(got[i].icon, expected[i].icon) << i;
    EXPECT_EQ(got[i].detail, expected[i].detail) << i;
  }

  b.browser.ScanFolder(u"\\Storage Card\\Music\\", library::StorageBrowser::Files::Every);  // no icon
  // The folder holds 16 files and one subfolder. Even this mode leaves out .hidden.mp3, which
  // makes 16; if it were listed, it would sort before cover.jpg.
  EXPECT_EQ(b.fileList.GetCount(), 16);
  EXPECT_EQ(b.fileList.GetIcon(0), ui::kNoIcon);  // "cover.jpg"

  b.browser.ScanFolder(u"\\Storage Card\\Gone\\");  // cannot be listed
  // A failed scan leaves an empty list instead of the entries of the folder scanned before.
  EXPECT_EQ(b.fileList.GetCount(), 0);
}

TEST(StorageBrowser, OpensFoldersGoesBackAndGivesTheSelectedPathAndTitle) {
  TempRoot root;
  LayOutRoot(root);
  root.File("Storage Card/Music/My Song.mp3");
  root.File("Storage Card/Music/Loop.aiff");
  Browser b;
  b.Scan();
  b.browser.BrowseBack();  // at the root: nothing
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\");

  ASSERT_TRUE(b.Select(u"Storage Card"));
  b.browser.BrowseOpen();
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\");
  EXPECT_EQ(b.browser.RootEntry().View(), u"\\Storage Card\\");
  EXPECT_EQ(b.pathLabel.text().View(), u"\\Storage Card\\");
  // Opening a folder changes the path, and the list follows with a scan. The scan therefore has to
  // come before the next Select, which looks for an entry of the new folder.
  b.Scan();
  ASSERT_TRUE(b.Select(u"Music"));
  b.browser.BrowseOpen();
  EXPECT_EQ(b.browser.RootEntry().View(), u"\\Storage Card\\");  // set only when leaving the root
  b.Scan();

  ASSERT_TRUE(b.Select(u"My Song.mp3"));
  b.browser.BrowseOpen();  // an audio file: nothing
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\Music\\");
  EXPECT_EQ(b.browser.SelectedFilePath().View(), u"\\Storage Card\\Music\\My Song.mp3");
  EXPECT_EQ(b.browser.SelectedTitle().View(), u"My Song");
  ASSERT_TRUE(b.Select(u"Loop.aiff"));
  EXPECT_EQ(b.browser.SelectedTitle().View(), u"Loop.");  // four characters off, the dot stays

  b.browser.BrowseBack();
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\");
  b.browser.BrowseBack();
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\");
  EXPECT_EQ(b.pathLabel.text().View(), u"\\");
}

TEST(StorageBrowser, OpensAPlaylistIntoThePlaylistViewAndBackOut) {
  TempRoot root;
  root.File("Storage Card/set.m3u", "#EXTM3U\r\nMusic\\a.mp3\r\n");
  Browser b;
  b.browser.ScanFolder(u"\\");
  ASSERT_TRUE(b.Select(u"Storage Card"));
  b.browser.BrowseOpen();
  // Until a playlist has been opened, its name is a prompt text.
  EXPECT_EQ(b.browser.PlaylistName().View(), library::kNoPlaylistPrompt);
  b.Scan();
  ASSERT_TRUE(b.Select(u"set.m3u"));
  b.browser.BrowseOpen();
  // Focus 1 is the playlist view and 0 the file list. Opening a playlist switches the view, the
  // label and both button lights, but the browse path stays on the folder, which is what lets the
  // way back below return to it.
  EXPECT_EQ(b.browser.ListFocus(), 1);
  EXPECT_EQ(b.browser.PlaylistName().View(), u"set.m3u");
  EXPECT_EQ(b.pathLabel.text().View(), u"set.m3u");
  EXPECT_EQ(b.playlistButton.GetState(), ui::kLit);
  EXPECT_EQ(b.explorerButton.GetState(), ui::kUnlit);
  ASSERT_EQ(b.playlistList.GetCount(), 1);
  // The line Music\a.mp3 is joined to \Storage Card\, and the #EXTM3U header gives no entry.
  EXPECT_EQ(b.playlistList.GetPath(0).View(), u"\\Storage Card\\Music\\a.mp3");

  b.browser.BrowseBack();  // leaves the playlist view, stays in the folder
  EXPECT_EQ(b.browser.ListFocus(), 0);
  EXPECT_EQ(b.browser.BrowsePath().View(), u"\\Storage Card\\");
  EXPECT_EQ(b.pathLabel.text().View(), u"\\Storage Card\\");
  EXPECT_EQ(b.explorerButton.GetState(), ui::kLit);
  EXPECT_EQ(b.playlistList.GetCount(), 1);  // kept until the next playlist
}

TEST(StorageBrowser, RefusesToOpenFoldersTooDeepToScan) {
  TempRoot root;
  const std::string deep(200, 'd');
  root.Folder("Storage Card/" + deep + "/" + std::string(60, 'e'));
  Browser b;
  b.browser.ScanFolder(u"\\");
  ASSERT_TRUE(b.Select(u"Storage Card"));
  b.browser.BrowseOpen();
  b.Scan();
  // No Select is needed here or below: each scanned folder holds a single entry, and the test
  // relies on that entry being the selected one after a scan.
  b.browser.BrowseOpen();
  b.Scan();
  // The path is copied before the refused step, because BrowseOpen reports nothing and an
  // unchanged path is the sign of the refusal.
  const WideString before = b.browser.BrowsePath();
  b.browser.BrowseOpen();  // "\Storage Card\ddd…\eee…\*.*" would pass 260 characters
  EXPECT_EQ(b.browser.BrowsePath(), before);
}

}  // namespace
