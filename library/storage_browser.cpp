/*
 * Scan threads fill the folder list while the browse operations steer them through a shared path.
 * BrowseOpen and BrowseBack store a new path, which raises a change counter, then signal the
 * folder thread. RunScan copies the path together with that counter, and the scan compares the
 * counter before each entry, so moving on ends an outdated scan. Passes of both threads run under
 * scanMutex_, because they clear and fill the same list. Stop uses a separate flag that ends any
 * scan, whatever its path.
 */
#include "library/storage_browser.h"

#include <thread>

#include "audio/audio_engine.h"
#include "library/playlist.h"
#include "platform/files.h"

namespace library {

namespace {

constexpr std::u16string_view kStorageNames[] = {u"Storage Card", u"Hard Disk"};
constexpr std::u16string_view kPattern = u"*.*";
constexpr size_t kMaxNameChars = 259;
constexpr size_t kTitleCut = 4;                   // a three-letter extension and its dot
constexpr uint64_t kNeverAborted = ~uint64_t{0};  // a scan that only Stop ends

bool IsStorageFolder(std::u16string_view name) {
  for (std::u16string_view storage : kStorageNames) {
    if (name.find(storage) != std::u16string_view::npos) return true;
  }
  return false;
}

}  // namespace

WideString TitleOfName(std::u16string_view name) {
  WideString title(name);
  title.Shorten(kTitleCut);
  return title;
}

// A scan thread: sleeps on its event, then runs one pass of its kind.
class StorageBrowser::ScanThread : public WorkerThread {
 public:
  ScanThread(StorageBrowser& browser, platform::AutoResetEvent& wake, bool root)
      : browser_(browser), wake_(wake), root_(root) {}
  void Run() override {
    while (AwaitPass()) {
      wake_.Wait();
      // Stop signals the events merely to wake the threads, so a wake-up must be checked before it
      // counts as work.
      if (StopRequested()) return;
      if (root_) {
        if (!browser_.RootScanPasses(*this)) return;
      } else {
        browser_.FolderScanPass();
      }
    }
  }
  // Returns: false when a stop was requested meanwhile.
  bool Pause(int ms) { return WaitFor(ms); }

 private:
  StorageBrowser& browser_;
  platform::AutoResetEvent& wake_;
  const bool root_;
};

StorageBrowser::StorageBrowser(const BrowserWidgets& widgets, const TrackSettingsStore* store)
    : widgets_(widgets), store_(store) {}

StorageBrowser::~StorageBrowser() { Stop(); }

void StorageBrowser::Start() {
  if (folderScanThread_ || rootScanThread_) return;
  stopping_.store(false, std::memory_order_release);
  // The folder thread sleeps until a browse operation signals it; the first listing comes from the
  // root thread, signalled below.
  folderScanThread_ = StartWorker<ScanThread>(WorkerThread::StartMode::Running, *this, folderScanEvent_, false);
  rootScanThread_ = StartWorker<ScanThread>(WorkerThread::StartMode::Running, *this, rootScanEvent_, true);
  rootScanEvent_.Signal();
}

void StorageBrowser::Stop() {
  // The requests come before the signals: a thread woken first would find no stop request and
  // begin another pass.
  for (auto* thread : {folderScanThread_.get(), rootScanThread_.get()}) {
    if (thread) thread->RequestStop();
  }
  stopping_.store(true, std::memory_order_release);
  folderScanEvent_.Signal();
  rootScanEvent_.Signal();
  folderScanThread_.reset();  // joins
  rootScanThread_.reset();
  stopping_.store(false, std::memory_order_release);  // a caller may still scan on its own thread
}

void StorageBrowser::OnStorageChanged() {
  // The path is set before the signal because a root pass skips its scan unless the browse path is
  // the root.
  SetBrowsePath(WideString(kRootPath));
  rootScanEvent_.Signal();
}

WideString StorageBrowser::BrowsePath() const {
  std::lock_guard<std::mutex> guard(pathMutex_);
  return browsePath_;
}

void StorageBrowser::SetBrowsePath(const WideString& path) {
  std::lock_guard<std::mutex> guard(pathMutex_);
  browsePath_ = path;
  // Raised under the lock so that RunScan reads a matching path and count. It also rises when the
  // path stays the same, so a storage notice at the root ends a root scan already running.
  pathChanges_.fetch_add(1, std::memory_order_release);
}

void StorageBrowser::ScanFolder(std::u16string_view folder, Files files) {
  ScanFolderUntilMoved(folder, files, kNeverAborted);
}

bool StorageBrowser::Aborted(uint64_t pathChange) const {
  if (stopping_.load(std::memory_order_acquire)) return true;
  return pathChange != kNeverAborted && pathChanges_.load(std::memory_order_acquire) != pathChange;
}

void StorageBrowser::ScanFolderUntilMoved(std::u16string_view folder, Files files, uint64_t pathChange) {
  ui::ListView& list = *widgets_.fileList;
  const platform::DeviceRoot* root = platform::CurrentRoot();
  std::optional<std::vector<platform::FolderEntry>> entries;
  // The "*.*" pattern adds three characters, so a folder path of up to 257 is listed.
  if (root != nullptr && folder.size() + kPattern.size() <= kMaxPatternChars) entries = root->List(folder);
  // Cleared even when the listing failed, so an unreadable folder shows as empty instead of
  // keeping the previous folder's entries.
  list.Clear();
  if (!entries) return;
  const bool isRoot = folder == kRootPath;
  for (const platform::FolderEntry& entry : *entries) {
    if (Aborted(pathChange)) break;
    const std::u16string_view name = entry.name.View();
    // Skips "." and ".." along with any other name that starts with a dot, files included.
    if (name.empty() || name[0] == u'.') continue;
    if (entry.isFolder) {
      // The match is on part of the name, so "Storage Card2" passes at the root as well. Files at
      // the root are not filtered this way.
      if (!isRoot || IsStorageFolder(name))
        list.AddItem(entry.name.Text(), ui::kIconFolder, ui::kIconFolder + ui::kIconSelectedOffset);
    } else if (files == Files::Every) {
      list.AddItem(entry.name.Text(), ui::kNoIcon, ui::kNoIcon);
    } else if (AudioEngine::IsPlayableFile(name)) {
      // The tempo is looked up by full path; plain joining works because `folder` ends in a
      // backslash.
      const WideString path = WideString(folder) + entry.name;
      list.AddItemWithDetail(entry.name.Text(), TempoDetail(store_, path.View()).c_str(), ui::kIconAudio,
                             ui::kIconAudio + ui::kIconSelectedOffset);
    } else if (IsPlaylistPath(name)) {
      list.AddItem(entry.name.Text(), ui::kIconPlaylist, ui::kIconPlaylist + ui::kIconSelectedOffset);
    }
    std::this_thread::yield();  // the UI thread draws the list while it fills
  }
}

void StorageBrowser::RunScan() {
  WideString folder;
  uint64_t pathChange = 0;
  {
    // Path and count are copied under one lock. If the path could change between the two reads,
    // the scan would list the old folder with the new count and not notice the move.
    std::lock_guard<std::mutex> guard(pathMutex_);
    folder = browsePath_;
    pathChange = pathChanges_.load(std::memory_order_relaxed);
  }
  scanning_.store(true, std::memory_order_release);
  ScanFolderUntilMoved(folder.View(), Files::Playable, pathChange);
  scanning_.store(false, std::memory_order_release);
  scansCompleted_.Add();
}

void StorageBrowser::FolderScanPass() {
  // Taken before RunScan reads the path, so a pass that had to wait scans the folder that is
  // current when its turn comes.
  std::lock_guard<std::mutex> scan(scanMutex_);
  RunScan();
}

bool StorageBrowser::RootScanPasses(ScanThread& thread) {
  for (int pass = 0; pass < kRootScanPasses; ++pass) {
    {
      // Held for one pass and released before the pause, so the folder thread can scan between
      // root passes.
      std::lock_guard<std::mutex> scan(scanMutex_);
      // Away from the root the pass does nothing, which keeps it from replacing the open folder's
      // list, but it still counts as one of the passes.
      if (BrowsePath().Equals(kRootPath)) RunScan();
    }
    if (!thread.Pause(kRootScanPauseMs)) return false;
  }
  return true;
}

void StorageBrowser::BrowseOpen() {
  ui::ListView& list = *widgets_.fileList;
  const int index = list.GetSelection();
  const int kind = list.GetIcon(index);
  if (kind == ui::kIconFolder) {
    const WideString name = list.GetName(index);
    WideString path = BrowsePath();
    // Uses the same limit as the scan, with 1 for the closing backslash. With a path of 100
    // characters, a name of up to 156 still fits: 100 + 156 + 1 + 3 = 260.
    if (name.Empty() || name.Length() > kMaxNameChars ||
        path.Length() + name.Length() + 1 + kPattern.size() > kMaxPatternChars) {
      return;  // too deep to be scanned
    }
    // Changes only on leaving the root: opening "Storage Card" gives "\Storage Card\", which stays
    // through deeper folders and is handed to the playlist loader.
    if (path.Equals(kRootPath)) rootEntry_ = WideString(kRootPath) + name + WideString(kRootPath);
    path += name;
    path += kRootPath.data();
    SetBrowsePath(path);
    if (widgets_.pathLabel) widgets_.pathLabel->SetText(path.View());
    // A running scan stops at its next entry (the path changed); the folder
    // thread scans the new path as soon as it is free, so no wait is needed here.
    folderScanEvent_.Signal();
  } else if (kind == ui::kIconPlaylist) {
    if (!LoadPlaylist(SelectedFilePath().View())) return;
    // Set before FocusList, which writes this name to the label.
    playlistName_ = list.GetSelectedName();
    FocusList(1);
  }
}

void StorageBrowser::BrowseBack() {
  if (listFocus_ != 0) {
    FocusList(0);
    return;
  }
  WideString path = BrowsePath();
  if (path.Equals(kRootPath) || path.Length() <= 2) return;
  // Drops the closing backslash first, or the loop would stop at once. "\Storage Card\Music\"
  // loses it, then "Music", leaving "\Storage Card\".
  path.Shorten(1);
  while (!path.Empty() && path[path.Length() - 1] != kRootPath[0]) path.Shorten(1);
  SetBrowsePath(path);
  if (widgets_.pathLabel) widgets_.pathLabel->SetText(path.View());
  folderScanEvent_.Signal();
}

void StorageBrowser::SwitchList() { FocusList(listFocus_ == 0 ? 1 : 0); }

void StorageBrowser::FocusList(int focus) {
  listFocus_ = focus;
  if (widgets_.explorerButton) widgets_.explorerButton->SetState(focus == 0 ? ui::kLit : ui::kUnlit);
  if (widgets_.playlistButton) widgets_.playlistButton->SetState(focus == 1 ? ui::kLit : ui::kUnlit);
  ui::ListView* list = focus == 1 ? widgets_.playlistList : widgets_.fileList;
  if (list) list->Invalidate();
  if (widgets_.pathLabel) widgets_.pathLabel->SetText(focus == 1 ? playlistName_.View() : BrowsePath().View());
}

void StorageBrowser::RefreshSelection() {
  selectedName_ = widgets_.fileList->GetSelectedName();
  // Keeps the first 259 characters: a name of 300 is shortened by 41.
  if (selectedName_.Length() > kMaxNameChars) selectedName_.Shorten(selectedName_.Length() - kMaxNameChars);
}

WideString StorageBrowser::SelectedFilePath() {
  RefreshSelection();
  selectedPath_ = BrowsePath() + selectedName_;
  return selectedPath_;
}

WideString StorageBrowser::SelectedTitle() {
  RefreshSelection();
  return TitleOfName(selectedName_.View());
}

bool StorageBrowser::LoadPlaylist(std::u16string_view devicePath) {
  if (widgets_.playlistList == nullptr) return false;
  // The qualifier selects the free function; the bare name would find this member. A failed load
  // leaves the focus as it was.
  if (!library::LoadPlaylist(devicePath, rootEntry_.View(), store_, *widgets_.playlistList)) return false;
  // Sets the value only; BrowseOpen calls FocusList afterwards to update the tabs and label.
  listFocus_ = 1;
  return true;
}

}  // namespace library
