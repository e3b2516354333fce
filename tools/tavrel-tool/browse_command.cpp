// tavrel-tool browse [--root DIR] [DEVICE-PATH] [--json]: the list the browser
// would show for a device folder ("\" by default: the storages and the files in
// the root), or for a playlist file its entries with their full paths.
#include <cstdio>
#include <string>
#include <vector>

#include "library/playlist.h"
#include "library/storage_browser.h"
#include "library/track_settings_store.h"
#include "platform/files.h"
#include "tools/tavrel-tool/library_root.h"
#include "tools/tavrel-tool/subcommands.h"
#include "ui/list_view.h"

namespace {

const char* KindName(int icon) {
  switch (icon) {
    case ui::kIconAudio: return "audio";
    case ui::kIconFolder: return "folder";
    case ui::kIconPlaylist: return "playlist";
    default: return "file";
  }
}

// The storage folder a playlist's lines are relative to: the first folder of its
// path, as the browser sets it when that folder is entered from the root.
WideString RootEntryOf(std::u16string_view path) {
  const size_t end = path.find(u'\\', 1);
  if (end == std::u16string_view::npos) return WideString(library::kRootPath);
  return WideString(path.substr(0, end + 1));
}

}  // namespace

int RunBrowse(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const bool json = TakeFlag(args, "--json");
  std::string error;
  if (!UseLibraryRoot(args, &error)) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolUsage;
  }
  if (args.size() > 1 || (!args.empty() && args[0].rfind("--", 0) == 0)) {
    std::fprintf(stderr, "usage: tavrel-tool browse [--root DIR] [DEVICE-PATH] [--json]\n");
    return kToolUsage;
  }
  WideString path = WideString::FromUtf8(args.empty() ? "\\" : args[0]);
  const bool playlist = library::IsPlaylistPath(path.View());
  if (!playlist && (path.Empty() || path[path.Length() - 1] != u'\\')) path += u"\\";

  TrackSettingsStore store;
  ui::ListView list;
  if (playlist) {
    if (!library::LoadPlaylist(path.View(), RootEntryOf(path.View()).View(), &store, list)) {
      std::fprintf(stderr, "tavrel-tool: %s does not open as a playlist\n", path.ToUtf8().c_str());
      return kToolRefused;
    }
  } else {
    if (!platform::CurrentRoot()->List(path.View())) {
      std::fprintf(stderr, "tavrel-tool: %s cannot be listed\n", path.ToUtf8().c_str());
      return kToolRefused;
    }
    ui::ListView unusedPlaylistList;
    library::StorageBrowser browser({&list, &unusedPlaylistList, nullptr, nullptr, nullptr}, &store);
    browser.ScanFolder(path.View());
  }

  if (json) std::printf("{\"folder\": %s, \"entries\": [", JsonString(path.ToUtf8()).c_str());
  for (int i = 0; i < list.GetCount(); ++i) {
    const int icon = list.GetIcon(i);
    const std::string name = list.GetName(i).ToUtf8();
    const std::string detail = list.GetDetail(i).ToUtf8();
    const std::string full = playlist ? list.GetPath(i).ToUtf8() : (path + list.GetName(i)).ToUtf8();
    if (json) {
      std::printf("%s{\"name\": %s, \"kind\": \"%s\", \"detail\": %s, \"path\": %s}", i ? ", " : "",
                  JsonString(name).c_str(), KindName(icon),
                  icon == ui::kIconAudio ? JsonString(detail).c_str() : "null", JsonString(full).c_str());
    } else {
      std::printf("%-8s %-6s %s\n", KindName(icon), icon == ui::kIconAudio ? detail.c_str() : "", name.c_str());
    }
  }
  if (json) std::printf("]}\n");
  return kToolOk;
}
