// StorageBrowser: walks the device's storage for the browser screen. The folder
// list shows the current folder (sub-folders, playable audio files with their
// stored tempo, playlists); at the root "\" only the removable storages
// ("Storage Card", "Hard Disk") and the files lying there. Opening a playlist
// switches to the playlist list until BrowseBack.
//
// Folders are scanned on two threads: the folder-scan thread scans the browse
// path each time it is signalled; the root-scan thread rescans the root five
// times, 2 s apart, after start-up and after each storage notice, so a card that
// mounts late still appears.
//
// Thread: the owner's operations run on the UI thread; the scan threads fill the
// folder list (it has its own lock). The browse path is shared under a lock and
// read as a copy; `scanning` is an atomic. One scan runs at a time (both threads
// fill the same list), and a scan stops at its next entry once the browse path
// has changed since it began (the scan abort: a count of path changes, so an
// abort can never outlive the scan it was meant for).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "common/completion_count.h"
#include "common/wide_string.h"
#include "common/worker_thread.h"
#include "library/track_settings_store.h"
#include "platform/sync.h"
#include "ui/list_view.h"
#include "ui/widget.h"

namespace library {

constexpr std::u16string_view kRootPath = u"\\";
constexpr std::u16string_view kNoPlaylistPrompt = u"Please select a playlist(*.m3u) from explorer first.";
// Folder patterns ("folder" + "*.*") longer than this cannot be scanned, so
// deeper folders are not opened.
constexpr size_t kMaxPatternChars = 260;
constexpr int kRootScanPasses = 5;
constexpr int kRootScanPauseMs = 2000;

// A track's title from its file name: the name less its last four characters (the
// extension with its dot for three-letter extensions; "x.aiff" keeps the dot).
WideString TitleOfName(std::u16string_view name);

// The browser screen's widgets the browser drives; owned by the caller.
struct BrowserWidgets {
  ui::ListView* fileList = nullptr;
  ui::ListView* playlistList = nullptr;
  ui::Widget* pathLabel = nullptr;
  ui::Widget* explorerButton = nullptr;
  ui::Widget* playlistButton = nullptr;
};

class StorageBrowser {
 public:
  // `store` may be null (no tempo details). Nothing runs until Start.
  StorageBrowser(const BrowserWidgets& widgets, const TrackSettingsStore* store);
  // Stop().
  ~StorageBrowser();
  StorageBrowser(const StorageBrowser&) = delete;
  StorageBrowser& operator=(const StorageBrowser&) = delete;

  // Starts both scan threads and the first scan of the root.
  void Start();
  // Ends both threads promptly: a running scan stops at its next entry, a root
  // rescan between two passes stops waiting. Idempotent.
  void Stop();
  // A storage arrived or left: back to the root, rescanned over the next seconds.
  void OnStorageChanged();

  // What a folder's listing shows of its files: the files a deck plays (with
  // their stored tempo) and the playlists, or every file without an icon.
  enum class Files { Playable, Every };
  // Fills the folder list with the entries of `folder` (ending in "\"). Called
  // by tools and tests; only Stop ends it early.
  void ScanFolder(std::u16string_view folder, Files files = Files::Playable);
  // Opens the folder or playlist under the folder-list cursor.
  void BrowseOpen();
  // Leaves the playlist view, or goes to the parent folder (nothing at the root).
  void BrowseBack();
  // Gives the other list the focus: its tab lit and the other dark, the list
  // redrawn, the label showing the browse path or the playlist's name.
  void SwitchList();
  // Returns: the browse path + the selected entry's name (refreshes the selection fields).
  WideString SelectedFilePath();
  // Returns: the selected entry's name less its last four characters.
  WideString SelectedTitle();
  // Fills the playlist list from a playlist file and focuses it. Returns: false when it does not load.
  bool LoadPlaylist(std::u16string_view devicePath);

  WideString BrowsePath() const;
  const WideString& RootEntry() const { return rootEntry_; }
  const WideString& PlaylistName() const { return playlistName_; }
  // 0: the folder list is shown and focused, 1: the playlist list.
  int ListFocus() const { return listFocus_; }
  bool Scanning() const { return scanning_.load(std::memory_order_acquire); }

  // Scans finished since construction, and a wait for a number of them, for
  // callers that must see a complete list. Returns: false on time-out.
  uint64_t ScansCompleted() const { return scansCompleted_.Count(); }
  bool WaitForScans(uint64_t count, int timeoutMs) const { return scansCompleted_.WaitFor(count, timeoutMs); }

 private:
  class ScanThread;
  void FolderScanPass();
  // Returns: false when a stop was requested during the pauses.
  bool RootScanPasses(ScanThread& thread);
  // Scans the browse path as it is now, until it changes.
  void RunScan();
  // ScanFolder that also ends once the path changes from `pathChange`.
  void ScanFolderUntilMoved(std::u16string_view folder, Files files, uint64_t pathChange);
  bool Aborted(uint64_t pathChange) const;
  void SetBrowsePath(const WideString& path);
  // Focuses list 0 (folders) or 1 (playlist) and shows which on the tabs and label.
  void FocusList(int focus);
  void RefreshSelection();

  BrowserWidgets widgets_;
  const TrackSettingsStore* store_;
  mutable std::mutex pathMutex_;  // guards browsePath_ and its change with pathChanges_
  WideString browsePath_{kRootPath};
  std::atomic<uint64_t> pathChanges_{0};
  WideString rootEntry_;
  WideString selectedName_, selectedPath_;
  WideString playlistName_{kNoPlaylistPrompt};
  int listFocus_ = 0;
  std::atomic<bool> scanning_{false};
  std::atomic<bool> stopping_{false};  // Stop: any scan ends at its next entry
  std::mutex scanMutex_;               // one scan at a time
  CompletionCount scansCompleted_;
  platform::AutoResetEvent folderScanEvent_;
  platform::AutoResetEvent rootScanEvent_;
  WorkerPtr<ScanThread> folderScanThread_;
  WorkerPtr<ScanThread> rootScanThread_;
};

}  // namespace library
