/*
 * Turns a track's leading and end tags into a TrackTags value and puts such a value on a deck's
 * header. ReadTags works from an opened file and ReadTagsFromBytes from memory; both hand bounded
 * buffers to the same two parsers, so a tag is understood alike either way. What the two tags say
 * is stored side by side, and the choice between them falls only when text is asked for or shown.
 * Reading touches no widget, while the Show functions set labels and write the cover surface.
 */
#include "library/track_tags.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "audio/audio_engine.h"
#include "common/code_page.h"
#include "platform/files.h"
#include "ui/display_setup.h"

namespace library {

namespace {

constexpr size_t kHeaderBytes = 10;  // of the leading tag and of each frame
constexpr size_t kEndTitleOffset = 3, kEndArtistOffset = 33;
constexpr size_t kMimeOffset = 6;       // the picture type is looked for from here in an APIC frame
constexpr size_t kSignatureScan = 256;  // positions searched for the picture's signature
constexpr std::string_view kJpegSignature = "JFIF";
constexpr size_t kJpegBefore = 6;  // the SOI and APP0 marker and length precede "JFIF"
constexpr std::string_view kPngSignature = "PNG";
constexpr size_t kPngBefore = 1;  // the 0x89 byte precedes "PNG"

uint32_t BigEndian32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Four bytes of seven bits each, most significant first.
uint32_t SyncSafe32(const uint8_t* p) {
  // The top bit of each byte is dropped, so 00 00 02 01 gives 2 * 128 + 1 = 257 and the largest
  // result is 2^28 - 1.
  return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) | (uint32_t{p[2] & 0x7Fu} << 7) |
         (p[3] & 0x7Fu);
}

bool StartsWith(const uint8_t* data, size_t size, std::string_view text) {
  return size >= text.size() && std::memcmp(data, text.data(), text.size()) == 0;
}

// A text frame: FF FE after the encoding byte means UTF-16 LE, anything else 8-bit.
TagText ReadTextFrame(const uint8_t* data, size_t size) {
  TagText text;
  if (size < 1) return text;  // not even an encoding byte: nothing to show
  // The mark alone decides the form; the encoding byte's value is not consulted. A frame of
  // exactly three bytes yields Utf16 with no units, which still counts as a text that is present.
  if (size >= 3 && data[1] == 0xFF && data[2] == 0xFE) {
    text.form = TagText::Form::Utf16;
    // An odd last byte is dropped: a frame of 8 bytes has 5 after the mark, which make 2 units.
    const size_t count = (size - 3) / 2;
    text.units.resize(count);
    for (size_t i = 0; i < count; ++i) {
      text.units[i] = static_cast<char16_t>(data[3 + 2 * i] | (data[4 + 2 * i] << 8));
    }
    return text;
  }
  text.form = TagText::Form::Ansi;
  text.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  return text;
}

// An APIC frame: the picture type named from kMimeOffset, the picture from its
// signature to the frame's end.
void ReadPictureFrame(const uint8_t* data, size_t size, TrackTags& tags) {
  if (size <= kMimeOffset) return;
  const uint8_t* from = data + kMimeOffset;
  const size_t left = size - kMimeOffset;
  // The name ends at the first zero byte, or at the frame's end if there is none, so the search
  // cannot run past the frame.
  const std::string_view mime(reinterpret_cast<const char*>(from), std::find(from, from + left, uint8_t{0}) - from);
  std::string_view signature;
  size_t before = 0;
  if (mime.find("jpeg") != std::string_view::npos) {
    signature = kJpegSignature, before = kJpegBefore;
  } else if (mime.find("png") != std::string_view::npos) {
    signature = kPngSignature, before = kPngBefore;
  } else {
    return;
  }
  for (size_t i = 0; i < kSignatureScan && i < left; ++i) {
    if (!StartsWith(from + i, left - i, signature)) continue;
    // Steps back from the signature to the picture's real first byte. With "JFIF" at i = 20 the
    // picture starts at 6 + 20 - 6 = 20. The subtraction cannot wrap even at i = 0, because
    // neither `before` value exceeds kMimeOffset; a larger one would break that.
    const size_t start = kMimeOffset + i - before;
    if (platform::DecodeCover(data + start, size - start, tags.cover.data())) tags.hasCover = true;
    return;
  }
}

void ReadLeadingBody(const uint8_t* body, size_t size, TrackTags& tags) {
  size_t offset = 0;
  // The size test comes first because the subtraction is unsigned and would wrap for a body under
  // ten bytes. The strict comparison leaves at least one byte after the header, so dataStart is
  // always inside the body.
  while (size >= kHeaderBytes && offset < size - kHeaderBytes) {
    const uint8_t* header = body + offset;
    const uint64_t frameSize = BigEndian32(header + 4);
    const size_t dataStart = offset + kHeaderBytes;
    const size_t dataSize = static_cast<size_t>(std::min<uint64_t>(frameSize, size - dataStart));
    const uint8_t* data = body + dataStart;
    if (std::memcmp(header, "APIC", 4) == 0) {
      ReadPictureFrame(data, dataSize, tags);
    } else if (std::memcmp(header, "TIT2", 4) == 0) {
      // Only a frame without a single byte gives None, so an empty repeat does not erase a title
      // found earlier, while a later frame with content replaces it.
      if (TagText t = ReadTextFrame(data, dataSize); t.form != TagText::Form::None) tags.title = std::move(t);
    } else if (std::memcmp(header, "TPE1", 4) == 0) {
      if (TagText t = ReadTextFrame(data, dataSize); t.form != TagText::Form::None) tags.artist = std::move(t);
    }
    // The step uses the declared size, not the cut one, so a frame that overruns the body ends the
    // walk. The sum is 64-bit since a size near 2^32 could wrap a 32-bit size_t. A frame size of 0
    // still advances by the ten header bytes, so the loop ends.
    const uint64_t next = uint64_t{dataStart} + frameSize;
    if (next >= size) break;
    offset = static_cast<size_t>(next);
  }
}

// `last` must point at kEndTagBytes readable bytes. Both fields are copied at full width, padding
// included, so hasEndTag implies 30 bytes in each string; ShowTrackTags relies on that when it
// passes the fixed length.
void ReadEndTag(const uint8_t* last, TrackTags& tags) {
  if (std::memcmp(last, "TAG", 3) != 0) return;
  tags.hasEndTag = true;
  tags.endTitle.assign(reinterpret_cast<const char*>(last + kEndTitleOffset), kEndTagFieldBytes);
  tags.endArtist.assign(reinterpret_cast<const char*>(last + kEndArtistOffset), kEndTagFieldBytes);
}

// The body's size from the header, cut to what is there and to the cap.
size_t BodySize(const uint8_t* header, uint64_t available) {
  return static_cast<size_t>(std::min<uint64_t>({SyncSafe32(header + 6), available, uint64_t(kMaxTagBodyBytes)}));
}

}  // namespace

WideString TagText::Text() const {
  switch (form) {
    case Form::Ansi: return FromSystemCodePageTerminated(bytes);
    // Without a zero unit, find returns npos and substr keeps the whole text.
    case Form::Utf16: return WideString(std::u16string_view(units).substr(0, units.find(u'\0')));
    case Form::None: break;
  }
  return WideString();
}

WideString TrackTags::Title(std::u16string_view fallbackTitle) const {
  // The test is on the form, not on the length: a title frame that is present but empty still wins
  // over the end tag and the fallback.
  if (title.form != TagText::Form::None) return title.Text();
  return hasEndTag ? FromSystemCodePageTerminated(endTitle) : WideString(fallbackTitle);
}

WideString TrackTags::Artist() const {
  if (artist.form != TagText::Form::None) return artist.Text();
  return hasEndTag ? FromSystemCodePageTerminated(endArtist) : WideString(kUnknownArtist);
}

TrackTags ReadTagsFromBytes(const uint8_t* data, size_t size) {
  TrackTags tags;
  tags.read = true;
  if (size >= kEndTagBytes) ReadEndTag(data + size - kEndTagBytes, tags);
  if (size >= kHeaderBytes && StartsWith(data, size, "ID3")) {
    ReadLeadingBody(data + kHeaderBytes, BodySize(data, size - kHeaderBytes), tags);
  }
  return tags;
}

TrackTags ReadTags(std::u16string_view devicePath) {
  TrackTags tags;
  // An early return here or after a failed open leaves `read` false, which ShowTrackTags takes as
  // the order to keep the labels as they are.
  if (!AudioEngine::IsPlayableFile(devicePath)) return tags;
  auto file = platform::File::Open(devicePath, platform::File::Mode::Read);
  if (!file) return tags;
  tags.read = true;
  const int64_t fileSize = file->Size();
  uint8_t last[kEndTagBytes];
  if (fileSize >= static_cast<int64_t>(kEndTagBytes) &&
      file->Seek(-int64_t{kEndTagBytes}, platform::File::From::End) >= 0 &&
      file->Read(last, kEndTagBytes) == static_cast<int64_t>(kEndTagBytes)) {
    ReadEndTag(last, tags);
  }
  uint8_t header[kHeaderBytes];
  if (file->Seek(0, platform::File::From::Start) != 0 || file->Read(header, kHeaderBytes) != kHeaderBytes ||
      !StartsWith(header, kHeaderBytes, "ID3")) {
    return tags;
  }
  // The header read has left the position at byte 10, so the next read starts at the first frame.
  // The buffer is sized by BodySize, not by the header's claim alone.
  std::vector<uint8_t> body(BodySize(header, static_cast<uint64_t>(std::max<int64_t>(fileSize - kHeaderBytes, 0))));
  const int64_t got = file->Read(body.data(), body.size());
  // After a short read only the bytes that arrived are parsed, not the zero-filled rest of the
  // buffer.
  if (got > 0) ReadLeadingBody(body.data(), static_cast<size_t>(got), tags);
  return tags;
}

namespace {

void ShowDefaultCover(const DeckHeader& deck) {
  if (deck.coverSurface != nullptr) ui::DDReLoadBitmap(deck.instance, deck.coverSurface, kDefaultCoverBitmap);
  if (deck.cover) deck.cover->Invalidate();
}

}  // namespace

int ReadTrackTags(std::u16string_view devicePath, const DeckHeader& deck, std::u16string_view fallbackTitle) {
  ShowTrackTags(ReadTags(devicePath), deck, fallbackTitle);
  return 1;
}

void ShowNoTrack(const DeckHeader& deck, std::u16string_view title, std::u16string_view artist) {
  if (deck.title) deck.title->SetText(title);
  if (deck.artist) deck.artist->SetText(artist);
  ShowDefaultCover(deck);
}

void ShowTrackTags(const TrackTags& tags, const DeckHeader& deck, std::u16string_view fallbackTitle) {
  if (tags.read) {
    // One row per label: the widget, its end tag field, the text used without an end tag, and the
    // leading tag's frame. The frame is applied last, so it overrides what was set just before.
    for (auto [label, endField, fallback, frame] :
         {std::tuple{deck.title, &tags.endTitle, fallbackTitle, &tags.title},
          std::tuple{deck.artist, &tags.endArtist, kUnknownArtist, &tags.artist}}) {
      if (label == nullptr) continue;
      if (tags.hasEndTag) {
        label->SetTextAnsi(endField->data(), kEndTagFieldBytes);
      } else {
        label->SetText(fallback);
      }
      if (frame->form == TagText::Form::Ansi) {
        label->SetTextAnsi(frame->bytes.data(), frame->bytes.size());
      } else if (frame->form == TagText::Form::Utf16) {
        label->SetTextCount(frame->units.data(), frame->units.size());
        // The setter counts no change; without this a label whose text had not
        // otherwise changed would keep showing the previous track's text.
        label->Invalidate();
      }
    }
  }
  // The copy below writes kCoverSide full rows, so a smaller surface must be turned away before it
  // is locked.
  if (tags.hasCover && deck.coverSurface != nullptr && deck.coverSurface->Width() >= platform::kCoverSide &&
      deck.coverSurface->Height() >= platform::kCoverSide) {
    uint16_t* pixels = nullptr;
    int pitch = 0;
    if (deck.coverSurface->Lock(&pixels, &pitch) >= 0) {
      for (int y = 0; y < platform::kCoverSide; ++y) {
        // The pitch counts bytes and may exceed a row's 120 bytes of pixels, so the target
        // advances by pitch while the source advances by 60 pixels.
        std::memcpy(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch,
                    tags.cover.data() + y * platform::kCoverSide, platform::kCoverSide * sizeof(uint16_t));
      }
      deck.coverSurface->Unlock();
      if (deck.cover) deck.cover->Invalidate();
      return;
    }
  }
  // Reached without a picture, with a missing or too small surface, or when the lock fails, so an
  // earlier track's cover does not stay.
  ShowDefaultCover(deck);
}

}  // namespace library
