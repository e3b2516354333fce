// tavrel-tool info FILE [--json]: what a deck would learn from opening FILE, and
// the title, artist and cover its header would show.
#include <cstdio>
#include <string>

#include "library/storage_browser.h"
#include "library/track_tags.h"
#include "tools/tavrel-tool/stream_open.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"

namespace {

// The tags as a deck reads them; without an end tag the title is the file's name
// less its last four characters, as the browser gives it.
struct ShownTags {
  bool read = false;
  std::string title, artist;
  bool cover = false;
};

ShownTags ReadShownTags(const std::string& hostPath) {
  ShownTags shown;
  std::string error;
  const WideString devicePath = DevicePathForHostFile(hostPath, &error);
  if (devicePath.Empty()) return shown;
  const library::TrackTags tags = library::ReadTags(devicePath.View());
  if (!tags.read) return shown;
  shown.read = true;
  shown.title = tags.Title(library::TitleOfName(devicePath.View().substr(1)).View()).ToUtf8();
  shown.artist = tags.Artist().ToUtf8();
  shown.cover = tags.hasCover;
  return shown;
}

}  // namespace

int RunInfo(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tavrel-tool info FILE [--json]\n");
    return kToolUsage;
  }
  const OpenedStream opened = OpenLikeTrack(args[0]);
  const ShownTags tags = opened.kind == streams::StreamKind::None ? ShownTags() : ReadShownTags(args[0]);
  if (json) {
    const std::string side = std::to_string(platform::kCoverSide);
    const std::string coverJson = "{\"width\": " + side + ", \"height\": " + side + "}";
    std::string members = StreamJsonMembers(args[0], opened);
    if (tags.read) {
      members += ", \"title\": " + JsonString(tags.title) + ", \"artist\": " + JsonString(tags.artist) +
                 ", \"cover\": " + (tags.cover ? coverJson : "null");
    } else {
      members += ", \"title\": null, \"artist\": null, \"cover\": null";
    }
    std::printf("{%s}\n", members.c_str());
  } else {
    std::printf("%s", StreamText(args[0], opened).c_str());
    if (tags.read) {
      std::printf("  title: %s\n  artist: %s\n  cover: %s\n", tags.title.c_str(), tags.artist.c_str(),
                  tags.cover
                      ? (std::to_string(platform::kCoverSide) + " x " + std::to_string(platform::kCoverSide)).c_str()
                      : "none (the default cover)");
    }
  }
  if (opened.stream) opened.stream->Release();
  return opened.valid ? kToolOk : kToolRefused;
}
