/*
 * Turns the bytes of an M3U file into rows of a list view. LoadPlaylist checks the extension,
 * reads the file up to a size cap, has ReadPlaylistEntries cut the bytes into lines, and gives
 * each row a name, a full path and a tempo text. The entries are views, so the byte buffer must
 * outlive them.
 */
#include "library/playlist.h"

#include <algorithm>
#include <string>

#include "common/code_page.h"
#include "platform/files.h"

namespace library {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::u16string_view kPlaylistExtension = u"M3U";
constexpr size_t kMaxExtension = 7;
constexpr std::u16string_view kNoTempo = u"N/A";

std::string_view NameOf(std::string_view line) {
  const size_t cut = line.find_last_of("\\/");
  // A separator at position 0 alone leaves the line whole, so "\a.mp3" keeps its backslash while
  // "x\a.mp3" gives "a.mp3".
  if (cut == std::string_view::npos || cut == 0) return line;
  return line.substr(cut + 1);
}

}  // namespace

std::vector<PlaylistEntry> ReadPlaylistEntries(std::string_view text) {
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
  std::vector<PlaylistEntry> entries;
  size_t start = 0;
  while (start < text.size() && entries.size() < static_cast<size_t>(ui::kListCapacity)) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Set before the skip below, so ignored lines advance too. After a last line without a newline
    // it passes the size and ends the loop.
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.size() > kMaxLineBytes) continue;
    entries.push_back(PlaylistEntry{line, NameOf(line)});
  }
  return entries;
}

bool IsPlaylistPath(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  // The cut cannot cause a false match, as 7 units are still longer than "M3U".
  const std::u16string_view extension = path.substr(dot + 1, kMaxExtension);
  return CompareIgnoreCase(extension, kPlaylistExtension) == 0;
}

std::u16string TempoDetail(const TrackSettingsStore* store, std::u16string_view path) {
  if (store != nullptr) {
    if (auto record = store->Find(path)) return FormatBpm(record->bpm);
  }
  return std::u16string(kNoTempo);
}

bool LoadPlaylist(std::u16string_view devicePath, std::u16string_view rootEntry, const TrackSettingsStore* store,
                  ui::ListView& list) {
  if (devicePath.empty() || !IsPlaylistPath(devicePath)) return false;
  auto file = platform::File::Open(devicePath, platform::File::Mode::Read);
  if (!file) return false;
  // Cleared only once the file is open, which leaves the list untouched on the failures above.
  list.Clear();
  const int64_t size = std::max<int64_t>(file->Size(), 0);
  std::string bytes(static_cast<size_t>(std::min(size, kMaxPlaylistBytes)), '\0');
  const int64_t got = file->Read(bytes.data(), bytes.size());
  // Trims to what was really read, so a short or failed read leaves no zero bytes to parse as a
  // line.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  for (const PlaylistEntry& entry : ReadPlaylistEntries(bytes)) {
    const WideString path = WideString(rootEntry) + FromSystemCodePageTerminated(entry.line);
    // The name is a view without a terminator, hence the std::string copy. A refused row ends the
    // fill, and the rows already added stay.
    if (!list.AddItemFromAnsi(std::string(entry.name).c_str(), nullptr, ui::kIconAudio,
                              ui::kIconAudio + ui::kIconSelectedOffset))
      break;
    const int last = list.GetCount() - 1;
    list.SetPath(last, path.View());
    list.SetDetail(last, TempoDetail(store, path.View()));
  }
  return true;
}

}  // namespace library
