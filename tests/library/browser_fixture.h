// A storage browser over the widgets it drives, with a store, and a root laid
// out like a device's: storages, system folders and files in the root.
#pragma once

#include <string>
#include <vector>

#include "library/storage_browser.h"
#include "tests/library/library_fixtures.h"

namespace librarytest {

struct Browser {
  ui::ListView fileList, playlistList;
  ui::Widget pathLabel, explorerButton, playlistButton;
  TrackSettingsStore store;
  library::StorageBrowser browser{{&fileList, &playlistList, &pathLabel, &explorerButton, &playlistButton}, &store};

  Browser() { fileList.Draw(nullptr); }  // ready for navigation (not set up: nothing drawn)

  struct Entry {
    std::u16string name;
    int icon;
    std::u16string detail;
  };
  std::vector<Entry> Entries() const {
    std::vector<Entry> out;
    for (int i = 0; i < fileList.GetCount(); ++i) {
      out.push_back({std::u16string(fileList.GetName(i).View()), fileList.GetIcon(i),
                     std::u16string(fileList.GetDetail(i).View())});
    }
    return out;
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> out;
    for (const Entry& e : Entries()) out.push_back(e.name);
    return out;
  }
  // Moves the cursor to the entry called `name`. Returns: false when it is not listed.
  bool Select(std::u16string_view name) {
    for (int steps = 0; steps <= fileList.GetCount(); ++steps) {
      if (fileList.GetSelectedName().View() == name) return true;
      fileList.SelectNext();
    }
    return false;
  }
  void Scan() { browser.ScanFolder(browser.BrowsePath().View()); }
};

inline void LayOutRoot(const TempRoot& root) {
  for (const char* folder : {"Storage Card/Music/Inner", "Hard Disk", "NandFlash", "Windows", "My Storage Card 2"}) {
    root.Folder(folder);
  }
  for (const char* file : {"root.mp3", "root.m3u", "root.txt"}) root.File(file);
}

}  // namespace librarytest
