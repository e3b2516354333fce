// Playlists: which lines are entries, the names and paths they give, the stored
// tempo as detail, and files that are not playlists or are hostile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/playlist.h"
#include "platform/files.h"
#include "tests/library/library_fixtures.h"

namespace {

using librarytest::TempRoot;

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const library::PlaylistEntry& e : library::ReadPlaylistEntries(text)) lines.emplace_back(e.line);
  return lines;
}

TEST(Playlist, TakesEveryNonEmptyLineThatIsNotACommentAsAnEntry) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    V lines;
  } cases[] = {
      {"CR LF lines", "a.mp3\r\nb.mp3\r\n", V{"a.mp3", "b.mp3"}},
      {"the last line without an end", "a.mp3\r\nb.mp3", V{"a.mp3", "b.mp3"}},
      {"LF alone ends a line", "a.mp3\nb.mp3\n", V{"a.mp3", "b.mp3"}},
      {"mixed line ends", "a.mp3\r\nb.mp3\nc.mp3", V{"a.mp3", "b.mp3", "c.mp3"}},
      {"empty lines", "\r\n\r\na.mp3\r\n\n\n", V{"a.mp3"}},
      {"extended playlist lines", "#EXTM3U\r\n#EXTINF:215,Artist - Title\r\nMusic\\a.mp3\r\n", V{"Music\\a.mp3"}},
      {"a UTF-8 byte-order mark before the header", "\xEF\xBB\xBF#EXTM3U\na.mp3\n", V{"a.mp3"}},
      {"a lone CR stays in its line", "a\rb.mp3\r\n", V{"a\rb.mp3"}},
      {"a line of 259 bytes", std::string(259, 'x') + "\n", V{std::string(259, 'x')}},
      {"a line of 260 bytes is skipped", std::string(260, 'x') + "\nb.mp3", V{"b.mp3"}},
      {"nothing", "", V{}},
  };
  // A CR is dropped only directly before an LF, which is why "a\rb.mp3" stays whole. The longest
  // accepted line has 259 bytes; a longer one is left out entirely, not cut, and reading goes on
  // with the next line.
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.what;

  std::string many;
  // The 1100 lines have to exceed ui::kListCapacity for this check to mean anything. Entries past
  // the capacity are dropped without an error.
  for (int i = 0; i < 1100; ++i) many += "t.mp3\n";
  EXPECT_EQ(Lines(many).size(), static_cast<size_t>(ui::kListCapacity));
}

TEST(Playlist, NamesEntriesAfterTheLastSeparatorAndKeepsTheLineInThePath) {
  TempRoot root;
  // The byte E9 alone is not valid UTF-8 and is read as Latin-1, while C3 A9 is read as UTF-8.
  // Both give the same é, so the two encodings can stand in one playlist.
  root.File("Storage Card/list.m3u",
            "Music\\Track 1.mp3\r\nMusic/Track 1.mp3\r\n\\top.mp3\r\nplain.mp3\r\nBeyonc\xE9.mp3\r\n"
            "Caf\xC3\xA9.mp3\r\n");
  ui::ListView list;
  // The second path is the folder put in front of each line as it stands, which is how \top.mp3
  // ends up with two backslashes. Without a store each entry shows "N/A".
  ASSERT_TRUE(library::LoadPlaylist(u"\\Storage Card\\list.m3u", u"\\Storage Card\\", nullptr, list));
  struct Row {
    std::u16string name, path;
  } rows[] = {
      {u"Track 1.mp3", u"\\Storage Card\\Music\\Track 1.mp3"},
      {u"Track 1.mp3", u"\\Storage Card\\Music/Track 1.mp3"},
      {u"\\top.mp3", u"\\Storage Card\\\\top.mp3"},  // the only separator is the first character
      {u"plain.mp3", u"\\Storage Card\\plain.mp3"},
      {u"Beyonc\u00E9.mp3", u"\\Storage Card\\Beyonc\u00E9.mp3"},
      {u"Caf\u00E9.mp3", u"\\Storage Card\\Caf\u00E9.mp3"},
  };
  ASSERT_EQ(list.GetCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list.GetName(i).View(), rows[i].name) << i;
    EXPECT_EQ(list.GetPath(i).View(), rows[i].path) << i;
    EXPECT_EQ(list.GetIcon(i), ui::kIconAudio) << i;
    EXPECT_EQ(list.GetDetail(i).View(), u"N/A") << i;
  }
}

TEST(Playlist, ShowsTheStoredTempoOfAnEntry) {
  TempRoot root;
  root.File("Storage Card/list.m3u", "Music\\known.mp3\r\nMusic\\unknown.mp3\r\n");
  TrackSettingsStore store;
  TrackSettings known;
  // The key is the folder joined with the playlist's line, so the stored path has to match that
  // result character for character.
  known.path = u"\\Storage Card\\Music\\known.mp3";
  known.bpm = 127.96f;
  store.Add(known);
  ui::ListView list;
  ASSERT_TRUE(library::LoadPlaylist(u"\\Storage Card\\list.m3u", u"\\Storage Card\\", &store, list));
  // The stored 127.96 is shown rounded to one decimal.
  EXPECT_EQ(list.GetDetail(0).View(), u"128.0");
  EXPECT_EQ(list.GetDetail(1).View(), u"N/A");
}

TEST(Playlist, OpensOnlyM3uFilesThatExistAndLeavesTheListOtherwise) {
  TempRoot root;
  // Each of these files exists and holds a valid entry, so a refusal below comes from the name
  // alone. "m3u" has no dot and therefore no extension.
  for (const char* name : {"list.m3u", "list.M3U", "list.m3u8", "list.txt", "m3u"}) {
    root.File(std::string("Storage Card/") + name, "a.mp3\r\n");
  }
  struct Case {
    std::u16string path;
    bool opens;
  } cases[] = {
      {u"\\Storage Card\\list.m3u", true},
      {u"\\Storage Card\\list.M3U", true},
      {u"\\Storage Card\\list.m3u8", false},
      {u"\\Storage Card\\list.txt", false},
      {u"\\Storage Card\\m3u", false},
      {u"\\Storage Card\\gone.m3u", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    ui::ListView list;
    // The earlier item tells the two outcomes apart: a refused playlist leaves it in place, while
    // an opened one replaces it instead of adding after it.
    list.AddItem(u"before", 0, 3);
    EXPECT_EQ(library::LoadPlaylist(c.path, u"\\Storage Card\\", nullptr, list), c.opens)
        << WideString(c.path).ToUtf8();
    EXPECT_EQ(list.GetName(0).View(), c.opens ? u"a.mp3" : u"before");
  }
}

TEST(Playlist, HostileFilesGiveBoundedListsAndPathsThatStayInsideTheRoot) {
  TempRoot root;
  root.Folder("etc");
  root.File("Storage Card/big.m3u", std::string(10 << 20, 'a'));  // 10 MB of one line
  root.File("Storage Card/escape.m3u", "..\\..\\etc\\passwd\r\n../../../../etc/passwd\r\n");
  ui::ListView list;
  // A single line far above the 259-byte limit gives no entry, but the file still opens as a
  // playlist, so the call succeeds with an empty list.
  EXPECT_TRUE(library::LoadPlaylist(u"\\Storage Card\\big.m3u", u"\\Storage Card\\", nullptr, list));
  EXPECT_EQ(list.GetCount(), 0);

  ASSERT_TRUE(library::LoadPlaylist(u"\\Storage Card\\escape.m3u", u"\\Storage Card\\", nullptr, list));
  // Lines that climb out of the folder are still listed under their last component. The barrier is
  // platform::File::Open, which must give null for their paths.
  ASSERT_EQ(list.GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list.GetName(i).View(), u"passwd");
    EXPECT_EQ(platform::File::Open(list.GetPath(i).View(), platform::File::Mode::Read), nullptr)
        << list.GetPath(i).ToUtf8();
  }
}

}  // namespace
