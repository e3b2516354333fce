// Track tags: the title, artist and cover picture a deck's header shows for the
// loaded track, read straight from the audio file.
//
// Two tags are read, in this order, the second overriding the first:
//  - the 128-byte end tag ("TAG", 30 bytes of title, 30 of artist, 8-bit text);
//  - the leading tag (10-byte "ID3" header with a 7-bit-per-byte size, then
//    frames of a 4-byte id, a 32-bit big-endian size and 2 flag bytes): TIT2 and
//    TPE1 in 8-bit text or UTF-16 LE after an FF FE mark, and APIC JPEG/PNG
//    pictures found by their "JFIF"/"PNG" signature and scaled to 60x60.
// 8-bit text is read in the system code page (common/code_page.h). Without an
// end tag the title is the browser entry's name less its extension and the
// artist "Unknown Artist"; without a picture the deck shows the default cover.
//
// Every size in a tag is outside input: the body is cut to the file and to
// kMaxTagBodyBytes, frames are cut to the body, and nothing is read past them.
// Thread: ReadTags any thread (library/tag_reader.h reads them off the UI
// thread); showing them on the UI thread (it sets widgets).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/wide_string.h"
#include "platform/picture.h"
#include "ui/widget.h"

namespace library {

constexpr int kDefaultCoverBitmap = 216;
constexpr std::u16string_view kUnknownArtist = u"Unknown Artist";
constexpr size_t kEndTagBytes = 128;
constexpr size_t kEndTagFieldBytes = 30;
// Covers of a few MB are common; a body beyond this is cut (its later frames unseen).
constexpr int64_t kMaxTagBodyBytes = int64_t{32} << 20;

// One text frame's content, in the form the frame holds it.
struct TagText {
  enum class Form { None, Ansi, Utf16 };
  Form form = Form::None;
  std::string bytes;     // Ansi: the frame's text bytes (zero bytes included)
  std::u16string units;  // Utf16: the code units after the mark
  WideString Text() const;
};

struct TrackTags {
  bool read = false;  // the file is a playable type and opened
  bool hasEndTag = false;
  std::string endTitle, endArtist;  // kEndTagFieldBytes each
  TagText title, artist;            // the leading tag's last TIT2 / TPE1
  bool hasCover = false;
  std::array<uint16_t, platform::kCoverSide * platform::kCoverSide> cover{};  // 5-6-5, rows of 60

  // As a deck shows them; `fallbackTitle` stands in without an end tag.
  WideString Title(std::u16string_view fallbackTitle) const;
  WideString Artist() const;
};

// Reads both tags of the file at `devicePath` (through the device root).
TrackTags ReadTags(std::u16string_view devicePath);
// The same from the bytes of a whole file (the end tag is its last 128 bytes).
TrackTags ReadTagsFromBytes(const uint8_t* data, size_t size);

// Where a deck shows its track's tags.
struct DeckHeader {
  ui::Widget* title = nullptr;
  ui::Widget* artist = nullptr;
  ui::Widget* cover = nullptr;
  platform::Surface* coverSurface = nullptr;  // 60x60, shown by `cover`
  ui::ModuleInstance instance = nullptr;      // skin of the default cover
};

// Shows tags read by ReadTags in `deck`. Tags of a file that was not read
// leave the labels and show the default cover. Thread: UI thread.
void ShowTrackTags(const TrackTags& tags, const DeckHeader& deck, std::u16string_view fallbackTitle);
// ReadTags and ShowTrackTags at once. Returns: 1.
int ReadTrackTags(std::u16string_view devicePath, const DeckHeader& deck, std::u16string_view fallbackTitle);
// The look of a deck without a track: `title` and `artist` and the default cover.
void ShowNoTrack(const DeckHeader& deck, std::u16string_view title, std::u16string_view artist);

}  // namespace library
