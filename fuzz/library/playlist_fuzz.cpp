// Playlists from hostile bytes: every entry is a bounded line of the text, its
// name a tail of the line, and both convert from the system code page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/code_page.h"
#include "library/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const library::PlaylistEntry& e : library::ReadPlaylistEntries(text)) {
    if (e.line.empty() || e.line.size() > library::kMaxLineBytes || e.line.front() == '#') __builtin_trap();
    if (e.line.data() < text.data() || e.line.data() + e.line.size() > text.data() + text.size()) __builtin_trap();
    if (e.name.size() > e.line.size() || e.line.substr(e.line.size() - e.name.size()) != e.name) __builtin_trap();
    const WideString path = WideString(u"\\Storage Card\\") + FromSystemCodePageTerminated(e.line);
    if (FromSystemCodePage(e.name).Length() > e.name.size() || path.Empty()) __builtin_trap();
  }
  return 0;
}
