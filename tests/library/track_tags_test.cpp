// Track tags: the end tag, the leading tag's text and picture frames, the
// fallbacks, hostile sizes, and what a deck's header shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/track_tags.h"
#include "tests/library/library_fixtures.h"
#include "tests/ui/test_pictures.h"
#include "tests/ui/test_surfaces.h"
#include "ui/display_setup.h"

namespace {

using librarytest::TempRoot;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Puts the most significant byte first, whatever the host's own order: 5000 is 0x1388 and becomes
// 00 00 13 88.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Ten header bytes, then the data: the id, the size in four full 8-bit bytes (not the 7-bit ones
// of the tag header) and two zero flag bytes. The zeros come from the counting constructor because
// a "\0\0" literal would convert to an empty string.
std::string Frame(std::string_view id, std::string_view data) {
  return std::string(id) + Be32(static_cast<uint32_t>(data.size())) + std::string(2, '\0') + std::string(data);
}
// Like Frame, but the size in the header is the caller's and need not match the data, so a row can
// claim more than the file holds.
std::string FrameDeclaring(std::string_view id, uint32_t size, std::string_view data) {
  return std::string(id) + Be32(size) + std::string(2, '\0') + std::string(data);
}

// A leading tag: header with the body's size in four 7-bit bytes, then the body.
std::string Id3(std::string_view body, int64_t declared = -1) {
  // A negative `declared` stands for the body's true size; any other value is written as given,
  // even when it is false.
  const uint32_t n = static_cast<uint32_t>(declared < 0 ? body.size() : declared);
  std::string h = "ID3";
  // Added one character at a time, since appending a literal stops at its first zero byte.
  h += '\x03';
  h += '\0';
  h += '\0';
  // A body of 300 bytes is written as 0, 0, 2, 44, because 2 * 128 + 44 = 300. Four such bytes
  // hold 28 bits, so 0x0FFFFFFF is the largest size that fits.
  for (int shift : {21, 14, 7, 0}) h += static_cast<char>((n >> shift) & 0x7F);
  return h + std::string(body);
}

// Title and artist must be at most 30 bytes each, or the unsigned subtraction wraps round and
// append throws. The three parts take 3 + 30 + 30 = 63 bytes, and zeros fill the rest of the 128.
std::string EndTag(std::string_view title, std::string_view artist) {
  std::string t = "TAG";
  t += std::string(title).append(30 - title.size(), '\0');
  t += std::string(artist).append(30 - artist.size(), '\0');
  return t.append(128 - t.size(), '\0');
}

// An encoding byte of 1, the mark FF FE, then each unit with its low byte first, so U+00E9 becomes
// E9 00. Five characters give 1 + 2 + 10 = 13 bytes, the size one of the rows names.
std::string Utf16Frame(std::u16string_view text) {
  std::string data = "\x01\xFF\xFE";
  for (char16_t c : text) data += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return data;
}

// An encoding byte of 0, the type ended by a zero, a picture type byte of 3, an empty description
// ended by a zero, then the picture. The literals hold zero bytes, so their lengths are passed
// explicitly.
std::string Apic(std::string_view mime, std::string_view picture) {
  return std::string("\0", 1) + std::string(mime) + std::string("\0\x03\0", 3) + std::string(picture);
}

const std::string kAudio(3000, '\x55');  // stands in for the frames of audio between the tags
const std::string kJpeg = Bytes(uitest::Jpeg(uitest::Halves(120, 90)));
const std::string kPng = Bytes(uitest::Png(uitest::Halves(64, 64)));

// One row of a table: `what` names the row in a failure, `file` is the whole input, and the rest
// is the expected result, fallback texts included.
struct Case {
  const char* what;
  std::string file;
  std::u16string title;
  std::u16string artist;
  bool cover;
};

void Check(const Case& c) {
  const library::TrackTags tags =
      library::ReadTagsFromBytes(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size());
  // The caller supplies the fallback title, while the artist's comes from the reader itself. A
  // title frame that holds only the UTF-16 mark counts as a title and gives an empty one, not the
  // fallback.
  EXPECT_EQ(tags.Title(u"My Song").View(), std::u16string_view(c.title)) << c.what;
  EXPECT_EQ(tags.Artist().View(), std::u16string_view(c.artist)) << c.what;
  // Truncated pictures are expected to give false, so the flag means more than that an APIC frame
  // was found.
  EXPECT_EQ(tags.hasCover, c.cover) << c.what;
}

// The accented end tags differ in bytes, not in result: a lone E9 is read as Windows-1252, C3 A9
// as UTF-8. Text sizes include the encoding byte, so five 8-bit letters make a frame of size 6.
TEST(TrackTags, ReadsTitlesArtistsAndCoversAsADeckShowsThem) {
  const std::string exif =
      "\xFF\xD8\xFF\xE1\x00\x10"
      "Exif" +
      kJpeg.substr(20);
  // clang-format off
  const Case cases[] = {
      {"no tag: the entry name and Unknown Artist", kAudio, u"My Song", u"Unknown Artist", false},
      {"end tag in Windows-1252", kAudio + EndTag("Halo", "Beyonc\xE9"), u"Halo", u"Beyonc\u00E9", false},
      {"end tag in UTF-8", kAudio + EndTag("Caf\xC3\xA9", "X"), u"Caf\u00E9", u"X", false},
      {"leading UTF-16 frames override the end tag",
       Id3(Frame("TIT2", Utf16Frame(u"Titre \u00E9t\u00E9")) + Frame("TPE1", Utf16Frame(u"\u6B4C\u624B"))) + kAudio +
           EndTag("End title", "End artist"),
       u"Titre \u00E9t\u00E9", u"\u6B4C\u624B", false},
      {"8-bit TIT2 of size 6: five letters", Id3(Frame("TIT2", std::string("\0Hello", 6))) + kAudio, u"Hello",
       u"Unknown Artist", false},
      {"UTF-16 TIT2 of size 13: five characters", Id3(Frame("TIT2", Utf16Frame(u"Abcde"))) + kAudio, u"Abcde",
       u"Unknown Artist", false},
      {"a UTF-16 terminator ends the text", Id3(Frame("TIT2", Utf16Frame(std::u16string(u"Ab\0x", 4)))) + kAudio,
       u"Ab", u"Unknown Artist", false},
      {"FE FF is taken as 8-bit text", Id3(Frame("TIT2", std::string("\x01\xFE\xFF\0H\0i", 7))) + kAudio,
       u"\u00FE\u00FF", u"Unknown Artist", false},
      {"frames after other frames", Id3(Frame("TALB", "\0Album") + Frame("TPE1", std::string("\0Duo", 4))) + kAudio,
       u"My Song", u"Duo", false},
      {"JPEG picture", Id3(Frame("APIC", Apic("image/jpeg", kJpeg))) + kAudio, u"My Song", u"Unknown Artist", true},
      {"PNG picture", Id3(Frame("APIC", Apic("image/png", kPng))) + kAudio, u"My Song", u"Unknown Artist", true},
      {"a JPEG starting with an Exif block", Id3(Frame("APIC", Apic("image/jpeg", exif))) + kAudio, u"My Song",
       u"Unknown Artist", false},
      {"a type that is neither", Id3(Frame("APIC", Apic("image/gif", kPng))) + kAudio, u"My Song", u"Unknown Artist",
       false},
      {"a later broken picture keeps the earlier one",
       Id3(Frame("APIC", Apic("image/png", kPng)) + Frame("APIC", Apic("image/jpeg", kJpeg.substr(0, 200)))) + kAudio,
       u"My Song", u"Unknown Artist", true},
  };
  // clang-format on
  for (const Case& c : cases) Check(c);
}

// A size that claims too much is cut to the bytes present: TPE1 declares 5000, holds four, and
// still yields "Cut". A picture cut short in the same way yields no cover, as it can't be decoded.
TEST(TrackTags, CutsOrRefusesHostileSizesWithoutReadingPastTheFile) {
  // A sound frame placed before or after the odd ones, so that a row shows whether reading carried
  // on past them.
  const std::string title = Frame("TIT2", std::string("\0Kept", 5));
  // clang-format off
  const Case cases[] = {
      {"a tag larger than the file", Id3(title, 0x0FFFFFFF), u"Kept", u"Unknown Artist", false},
      {"a frame running past the body", Id3(title + FrameDeclaring("TPE1", 5000, std::string("\0Cut", 4))),
       u"Kept", u"Cut", false},
      {"a frame size of 4 GiB - 1", Id3(FrameDeclaring("TIT2", 0xFFFFFFFF, std::string("\0Huge", 5))), u"Huge",
       u"Unknown Artist", false},
      {"0-size frames are stepped over", Id3(Frame("TIT2", "") + Frame("TPE1", "") + title) + kAudio, u"Kept",
       u"Unknown Artist", false},
      {"padding after the frames", Id3(title + std::string(300, '\0')) + kAudio, u"Kept", u"Unknown Artist", false},
      {"a 16 MB picture declared in a 1 KB file",
       Id3(FrameDeclaring("APIC", 16u << 20, Apic("image/jpeg", kJpeg.substr(0, 900)))), u"My Song",
       u"Unknown Artist", false},
      {"a truncated JPEG", Id3(Frame("APIC", Apic("image/jpeg", kJpeg.substr(0, kJpeg.size() / 3)))), u"My Song",
       u"Unknown Artist", false},
      {"a truncated PNG", Id3(Frame("APIC", Apic("image/png", kPng.substr(0, kPng.size() / 2)))), u"My Song",
       u"Unknown Artist", false},
      {"an APIC frame holding only its type", Id3(Frame("APIC", "\0image/jpeg")), u"My Song", u"Unknown Artist",
       false},
      {"a UTF-16 text of an odd byte count", Id3(Frame("TIT2", Utf16Frame(u"Ab") + "x")), u"Ab", u"Unknown Artist",
       false},
      {"a UTF-16 frame of the mark alone", Id3(Frame("TIT2", "\x01\xFF\xFE")), u"", u"Unknown Artist", false},
      {"the header alone", Id3(""), u"My Song", u"Unknown Artist", false},
      {"a header cut short", "ID3\x03", u"My Song", u"Unknown Artist", false},
      {"an end tag in a file of 128 bytes", EndTag("Only", "Tag"), u"Only", u"Tag", false},
  };
  // clang-format on
  for (const Case& c : cases) Check(c);
}

struct Deck {
  // Members are built in order of declaration, so the display exists before the widgets and is
  // destroyed after them.
  platform::Display display{nullptr};
  ui::Widget title, artist, cover;
  // One plain colour to start with, so a cover that was never drawn leaves the surface green.
  std::unique_ptr<platform::Surface> surface = uitest::Solid(60, 60, 0x00FF00);
  // Lends raw pointers into this Deck. Call it again after replacing `surface`, because an earlier
  // header would still point to the old one.
  library::DeckHeader Header() { return {&title, &artist, &cover, surface.get(), nullptr}; }
  // Draws the default bitmap on a second surface of the same size and compares all 60 * 60 = 3600
  // pixels, which takes the rows to lie one after another with no gap.
  bool ShowsDefaultCover() {
    auto expected = uitest::Solid(60, 60, 0);
    ui::DDReLoadBitmap(nullptr, expected.get(), library::kDefaultCoverBitmap);
    return std::equal(surface->Pixels(), surface->Pixels() + 3600, expected->Pixels());
  }
};

TEST(TrackTags, ShowsTheTagsInTheDecksHeader) {
  // Paths given to the reader start at this root: "\Storage Card\tagged.mp3" is the file written
  // below as "Storage Card/tagged.mp3".
  TempRoot root;
  root.File("Storage Card/tagged.mp3",
            Id3(Frame("APIC", Apic("image/jpeg", kJpeg)) + Frame("TIT2", std::string("\0Song", 5))) + kAudio +
                EndTag("End", "Artist"));
  root.File("Storage Card/plain.mp3", kAudio);
  root.File("Storage Card/cover.jpg", kJpeg);

  Deck deck;
  EXPECT_EQ(library::ReadTrackTags(u"\\Storage Card\\tagged.mp3", deck.Header(), u"tagged"), 1);
  // Each field is chosen on its own: the leading tag's title wins over "End", while the artist,
  // missing there, comes from the end tag.
  EXPECT_EQ(deck.title.text().View(), u"Song");
  EXPECT_EQ(deck.artist.text().View(), u"Artist");
  EXPECT_FALSE(deck.ShowsDefaultCover());
  EXPECT_EQ(uitest::At(*deck.surface, 10, 30), uitest::Native(0x0000FF));  // left half red
  EXPECT_TRUE(deck.cover.TakeRedraw());

  // Read into the same deck on purpose: nothing of the previous track, its cover included, may
  // stay on show.
  library::ReadTrackTags(u"\\Storage Card\\plain.mp3", deck.Header(), u"plain");
  EXPECT_EQ(deck.title.text().View(), u"plain");
  EXPECT_EQ(deck.artist.text().View(), u"Unknown Artist");
  EXPECT_TRUE(deck.ShowsDefaultCover());

  deck.title.SetText(u"kept");
  for (std::u16string_view refused : {u"\\Storage Card\\cover.jpg", u"\\Storage Card\\missing.mp3"}) {
    // The read before this one already left the default cover on the surface; without a fresh
    // green one the check below would pass even if nothing were drawn.
    deck.surface = uitest::Solid(60, 60, 0x00FF00);
    library::ReadTrackTags(refused, deck.Header(), u"x");
    EXPECT_EQ(deck.title.text().View(), u"kept");  // labels untouched
    EXPECT_TRUE(deck.ShowsDefaultCover());
  }
}

TEST(TrackTags, RedrawsALabelWhoseUtf16TextReplacesAnUnchangedFallback) {
  TempRoot root;
  root.File("a.mp3", Id3(Frame("TPE1", Utf16Frame(u"Duo"))) + kAudio);
  root.File("b.mp3", Id3(Frame("TPE1", Utf16Frame(u"Trio"))) + kAudio);
  Deck deck;
  library::ReadTrackTags(u"\\a.mp3", deck.Header(), u"a");
  // Takes the redraw the first track asked for, so that the check at the end can be met only by
  // the second.
  deck.artist.TakeRedraw();
  library::ReadTrackTags(u"\\b.mp3", deck.Header(), u"b");  // "Unknown Artist" again, then "Trio"
  EXPECT_EQ(deck.artist.text().View(), u"Trio");
  EXPECT_TRUE(deck.artist.TakeRedraw());
}

}  // namespace
