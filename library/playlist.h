// Playlists: M3U files listing audio files, one per line, relative to the
// storage folder last opened from the root (for example "\Storage Card\").
//
// Lines end with CR LF or LF alone; empty lines and lines beginning with "#"
// (the extended-playlist header and info lines) are not entries. A line is 8-bit
// text in the system code page (common/code_page.h); a leading UTF-8 byte-order
// mark is not part of the first line. A line longer than kMaxLineBytes cannot
// name a device path and is skipped. Paths stay paths: whatever a line says, a
// file is opened through the device root, which refuses ".." and links outside.
//
// Thread: the UI thread (it fills the playlist list).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/wide_string.h"
#include "library/track_settings_store.h"
#include "ui/list_view.h"

namespace library {

constexpr size_t kMaxLineBytes = 259;
// At most the list's capacity of useful lines; a bigger file is read this far.
constexpr int64_t kMaxPlaylistBytes = int64_t{4} << 20;

struct PlaylistEntry {
  std::string_view line;  // the 8-bit text, a view into the file's bytes
  std::string_view name;  // after the last "\" or "/" (the whole line when that is its first character)
};

// The entries of a playlist file's bytes, in order.
std::vector<PlaylistEntry> ReadPlaylistEntries(std::string_view text);
// True for a path whose extension is "M3U", ignoring case.
bool IsPlaylistPath(std::u16string_view path);
// The detail a list shows for an audio file: its stored tempo, or "N/A".
std::u16string TempoDetail(const TrackSettingsStore* store, std::u16string_view path);

// Fills `list` with the entries of the playlist file at `devicePath`: the name,
// detail "N/A" or the stored tempo, audio icons, and the path rootEntry + line.
// Returns: false (the list unchanged) for a path that is not an M3U file or does not open.
bool LoadPlaylist(std::u16string_view devicePath, std::u16string_view rootEntry, const TrackSettingsStore* store,
                  ui::ListView& list);

}  // namespace library
