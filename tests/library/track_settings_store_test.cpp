// The track settings store: lookups by hash and path, the 0.1 BPM rule, the
// file's format read back by an independent reader, the 2000-record cap,
// hostile files and saves that survive a kill (the background save runs in
// library_threads_test.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "library/track_settings_store.h"
#include "tests/library/library_fixtures.h"

namespace {

using librarytest::TempRoot;
using librarytest::Utf16Bytes;

// The path is relative to the temporary root, so it serves both to read back what the store saved
// and to plant files for it to load.
constexpr std::string_view kStoreFile = "NandFlash/MediaData/MediaData.txt";

// A cue of -1 means that it is not set, and it is stored as that number.
TrackSettings Record(std::u16string_view path, float bpm, int32_t c1 = -1, int32_t c2 = -1, int32_t c3 = -1) {
  TrackSettings r;
  r.path = WideString(path);
  r.bpm = bpm;
  r.cue1 = c1, r.cue2 = c2, r.cue3 = c3;
  return r;
}

// Builds the expected file text without using the store, so a change of format on the store's side
// shows up as a difference. Each field is key="value" with a CR LF, for example [BPM]="90.00", in
// the fixed order of the array below.
std::u16string RecordText(std::u16string_view path, std::u16string_view bpm, std::u16string_view c1,
                          std::u16string_view c2, std::u16string_view c3) {
  std::u16string t;
  for (auto [key, value] : {std::pair{u"[TRACKPATH]=", path}, std::pair{u"[BPM]=", bpm}, std::pair{u"[CUE1]=", c1},
                            std::pair{u"[CUE2]=", c2}, std::pair{u"[CUE3]=", c3}}) {
    t += key;
    t += u'"';
    t += value;
    t += u"\"\r\n";
  }
  return t;
}

TEST(TrackSettingsStore, FindsByExactHashAndPathIgnoringCase) {
  TempRoot root;
  TrackSettingsStore store;
  EXPECT_TRUE(store.Add(Record(u"\\Storage Card\\a.mp3", 128)));
  EXPECT_FALSE(store.Add(Record(u"\\Storage Card\\a.mp3", 90)));  // the first record wins
  EXPECT_EQ(store.Find(u"\\Storage Card\\a.mp3")->bpm, 128.0f);
  EXPECT_FALSE(store.Find(u"\\Storage Card\\A.MP3"));  // different characters, different hash
  EXPECT_FALSE(store.Find(u""));
  TrackSettings out = Record(u"untouched", 1);
  // A failed Get must leave the caller's record as it was, which the path and tempo set beforehand
  // make visible.
  EXPECT_FALSE(store.Get(u"\\nothing.mp3", &out));
  EXPECT_EQ(out.path.View(), u"untouched");
  EXPECT_TRUE(store.Get(u"\\Storage Card\\a.mp3", &out));
  EXPECT_EQ(out.cue1, -1);
  // The hash multiplies by 131 and adds the next character, then keeps 31 bits: 97 * 131 + 98 =
  // 12805 for "ab". Characters go in as they are, so a path in another case hashes differently and
  // is not found.
  EXPECT_EQ(TrackSettingsStore::PathHash(u"ab"), (97u * 131 + 98) & 0x7FFFFFFF);
}

TEST(TrackSettingsStore, UpdatesTheTempoOnlyBeyondATenthAndEachChangedCue) {
  struct Case {
    const char* what;
    TrackSettings update;
    float bpm;
    int32_t cue2;
    bool dirty;
  } cases[] = {
      {"128.04 -> 128.1: a difference of 0.06", Record(u"\\a.mp3", 128.1f), 128.04f, -1, false},
      {"128.04 -> 128.2: stored", Record(u"\\a.mp3", 128.2f), 128.2f, -1, true},
      {"a cue set", Record(u"\\a.mp3", 128.04f, -1, 5000), 128.04f, 5000, true},
      {"the same values", Record(u"\\a.mp3", 128.04f), 128.04f, -1, false},
  };
  for (const Case& c : cases) {
    TempRoot root;
    TrackSettingsStore store;
    // Add does not mark the store dirty; otherwise the cases that expect a clean store could not
    // pass. A fresh root for each case keeps records from carrying over.
    store.Add(Record(u"\\a.mp3", 128.04f));
    // Update returns true even when it changes nothing, so its result does not tell whether a save
    // is needed. Dirty does.
    EXPECT_TRUE(store.Update(c.update)) << c.what;
    EXPECT_EQ(store.Find(u"\\a.mp3")->bpm, c.bpm) << c.what;
    EXPECT_EQ(store.Find(u"\\a.mp3")->cue2, c.cue2) << c.what;
    EXPECT_EQ(store.Dirty(), c.dirty) << c.what;
  }
  TempRoot root;
  TrackSettingsStore store;
  EXPECT_TRUE(store.Update(Record(u"\\new.mp3", 120)));  // an unknown path is added
  EXPECT_TRUE(store.Dirty());
  EXPECT_EQ(store.Count(), 1);
}

TEST(TrackSettingsStore, SavesFiveLinesPerRecordAndLoadsThemBackInOrder) {
  TempRoot root;
  {
    TrackSettingsStore store;
    EXPECT_EQ(store.Count(), 0);  // no file yet
    // The record for b is stored before the one for a, so the file check below also shows that
    // records are written in the order they were added, not sorted.
    store.Update(Record(u"\\Storage Card\\b.mp3", 127.96f, -1, 1234, -1));
    store.Update(Record(u"\\Storage Card\\a.mp3", 90.0f, 1, 2, 3));
    EXPECT_TRUE(store.Save());
    EXPECT_FALSE(store.Dirty());
  }
  // Two decimals: a tempo found to a hundredth keeps it.
  EXPECT_EQ(root.Read(kStoreFile), Utf16Bytes(RecordText(u"\\Storage Card\\b.mp3", u"127.96", u"-1", u"1234", u"-1") +
                                              RecordText(u"\\Storage Card\\a.mp3", u"90.00", u"1", u"2", u"3")));
  // The constructor loads the file, so a new store sees what the first one saved. Loading does not
  // make it dirty.
  TrackSettingsStore loaded;
  ASSERT_EQ(loaded.Count(), 2);
  // Two decimals are enough for this tempo to come back as the very same float, which is why the
  // comparison can be exact.
  EXPECT_EQ(loaded.Find(u"\\Storage Card\\b.mp3")->bpm, 127.96f);
  EXPECT_EQ(loaded.Find(u"\\Storage Card\\b.mp3")->cue1, -1);
  EXPECT_EQ(loaded.Find(u"\\Storage Card\\b.mp3")->cue2, 1234);
  EXPECT_FALSE(loaded.Dirty());
  EXPECT_EQ(loaded.Text(), RecordText(u"\\Storage Card\\b.mp3", u"127.96", u"-1", u"1234", u"-1") +
                               RecordText(u"\\Storage Card\\a.mp3", u"90.00", u"1", u"2", u"3"));
  EXPECT_EQ(WideString(FormatBpm(127.96f)).ToUtf8(), "128.0");  // shown with one decimal
}

// The pre-gig analysis stores its tempo as found, however small the change,
// keeps the cues, and adds a record for a track the store does not know.
TEST(TrackSettingsStore, SetTempoStoresTheTempoExactlyAndKeepsTheCues) {
  struct Case {
    const char* what;
    float bpm;
    bool dirty;
  } cases[] = {
      {"128.04 -> 127.96: below Update's tenth, stored", 127.96f, true},
      {"128.04 -> 128.041: the file's text does not change", 128.041f, false},
      {"128.04 -> 128.05", 128.05f, true},
  };
  for (const Case& c : cases) {
    TempRoot root;
    TrackSettingsStore store;
    store.Add(Record(u"\\a.mp3", 128.04f, 1, 2, 3));
    store.SetTempo(u"\\a.mp3", c.bpm);
    // What counts is the text with two decimals: 128.041 is still written as 128.04, so the store
    // stays clean and keeps the old value in memory too.
    EXPECT_EQ(store.Dirty(), c.dirty) << c.what;
    const auto r = store.Find(u"\\a.mp3");
    EXPECT_EQ(r->bpm, c.dirty ? c.bpm : 128.04f) << c.what;
    // The three cues were 1, 2 and 3, so a sum of 6 shows that the tempo change did not reset them
    // to -1.
    EXPECT_EQ(r->cue1 + r->cue2 + r->cue3, 6) << c.what;
  }
  TempRoot root;
  TrackSettingsStore store;
  store.SetTempo(u"\\new.mp3", 140.21f);
  EXPECT_TRUE(store.Dirty());
  // A new record made by SetTempo has its three cues unset.
  EXPECT_EQ(store.Text(), RecordText(u"\\new.mp3", u"140.21", u"-1", u"-1", u"-1"));
}

TEST(TrackSettingsStore, WritesAFileThatPythonsUtf16ReaderSplitsIntoTheRecords) {
  TempRoot root;
  TrackSettingsStore store;
  store.Update(Record(u"\\Storage Card\\Beyonc\u00E9 \u66F2.mp3", 101.25f, 10, -1, 30));
  ASSERT_TRUE(store.Save());
  // The file is decoded as little-endian UTF-16 without skipping a byte-order mark, so one would
  // show up in the output. ascii() turns é and U+66F2 into escapes, which makes the result
  // independent of the terminal's encoding. This needs python3 on the search path.
  const std::string command =
      "python3 -c \"import sys; t = open(sys.argv[1], 'rb').read().decode('utf-16-le'); "
      "sys.stdout.buffer.write(ascii(t.split('\\r\\n')).encode('ascii'))\" '" +
      root.Host(kStoreFile) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose gives the exit status of the command, so a failed decode stops the test here with
  // whatever was printed.
  ASSERT_EQ(pclose(pipe), 0) << out;
  // The empty last string comes from the CR LF that ends the final field: splitting leaves nothing
  // after it.
  EXPECT_EQ(out,
            "['[TRACKPATH]=\"\\\\Storage Card\\\\Beyonc\\xe9 \\u66f2.mp3\"', '[BPM]=\"101.25\"', '[CUE1]=\"10\"', "
            "'[CUE2]=\"-1\"', '[CUE3]=\"30\"', '']");
}

TEST(TrackSettingsStore, WritesAtMost2000RecordsButKeepsTheRestUntilShutdown) {
  TempRoot root;
  {
    TrackSettingsStore store;
    // One record more than the cap, numbered 0 to 2000.
    for (int i = 0; i < 2001; ++i) {
      store.Add(Record(WideString::FromUtf8("\\Storage Card\\" + std::to_string(i) + ".mp3").View(), 100));
    }
    // Add leaves the store clean, so this change to an existing record is what makes it dirty. The
    // count stays at 2001.
    store.Update(Record(u"\\Storage Card\\0.mp3", 120));
    EXPECT_EQ(store.Count(), 2001);
    ASSERT_TRUE(store.Save());
  }
  TrackSettingsStore loaded;
  EXPECT_EQ(loaded.Count(), 2000);
  EXPECT_TRUE(loaded.Find(u"\\Storage Card\\1999.mp3"));
  // The cap cuts from the end: records 0 to 1999 are written and the last one added is lost from
  // the file, though the saving store still counted it.
  EXPECT_FALSE(loaded.Find(u"\\Storage Card\\2000.mp3"));
}

TEST(TrackSettingsStore, LoadsHostileFilesByCuttingOrSkippingNeverPastTheText) {
  const std::u16string good = RecordText(u"\\good.mp3", u"120.0", u"1", u"2", u"3");
  const std::u16string longPath(10000, u'x');
  const std::u16string digits(1000, u'9');
  struct Case {
    const char* what;
    std::string bytes;
    int records;
  } cases[] = {
      {"a 10 000-character path is skipped", Utf16Bytes(RecordText(longPath, u"1.0", u"1", u"1", u"1") + good), 1},
      {"a 1000-digit tempo is skipped", Utf16Bytes(RecordText(u"\\a.mp3", digits, u"1", u"1", u"1") + good), 1},
      {"a 1000-digit cue is skipped", Utf16Bytes(good + RecordText(u"\\a.mp3", u"1.0", u"1", digits, u"1")), 1},
      {"a missing cue key ends the load", Utf16Bytes(good + u"[TRACKPATH]=\"\\b.mp3\"\r\n[BPM]=\"1.0\"\r\n"), 1},
      {"an unclosed value ends the load", Utf16Bytes(good + u"[TRACKPATH]=\"\\b.mp3"), 1},
      {"a key at the very end", Utf16Bytes(good + u"[TRACKPATH]="), 1},
      {"an odd byte count drops the half unit", Utf16Bytes(good) + "x", 1},
      {"a duplicate path is ignored", Utf16Bytes(good + good), 1},
      {"bytes that are not the format", std::string(4096, '\xFF'), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    TempRoot root;
    root.File(kStoreFile, c.bytes);
    TrackSettingsStore store;
    // Where a damaged record should be skipped, the good one mostly follows it, so the count shows
    // that loading went on. Where the load should end, the good one comes first and must survive.
    // A repeated path adds nothing.
    EXPECT_EQ(store.Count(), c.records) << c.what;
    // The last two inputs hold no record at all, so there is nothing to look up.
    if (c.records > 0) {
      EXPECT_EQ(store.Find(u"\\good.mp3")->cue3, 3) << c.what;
    }
  }
}

TEST(TrackSettingsStore, ATempoTheConsoleCouldNotHaveStoredReadsAsUnknown) {
  const struct {
    std::u16string_view text;
    // An unusable tempo is read as 0. 1e39 is beyond the range of a float, whose largest value is
    // about 3.4e38, while 5000 fits a float but is still refused.
    float bpm;
  } cases[] = {{u"128.4", 128.4f}, {u"nan", 0}, {u"-nan", 0}, {u"inf", 0}, {u"-120.0", 0}, {u"1e39", 0}, {u"5000", 0}};
  for (const auto& c : cases) {
    TempRoot root;
    root.File(kStoreFile, Utf16Bytes(RecordText(u"\\a.mp3", c.text, u"1", u"2", u"3")));
    TrackSettingsStore store;
    // The record itself must survive a bad tempo, so that its path and cues are not lost with it.
    ASSERT_EQ(store.Count(), 1) << std::string(c.text.begin(), c.text.end());
    EXPECT_FLOAT_EQ(store.Find(u"\\a.mp3")->bpm, c.bpm) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(TrackSettingsStore, AFailedSaveStaysDirtyAndTheNextOneWrites) {
  TempRoot root;
  // A plain file under the folder's name makes it impossible to create MediaData.txt inside it, so
  // the save has to fail.
  root.File("NandFlash/MediaData", "a file where the folder belongs");
  TrackSettingsStore store;
  store.Update(Record(u"\\a.mp3", 120));
  EXPECT_FALSE(store.Save());
  // A failed save must keep the store dirty, or the change would look saved and could be lost.
  EXPECT_TRUE(store.Dirty());
  std::filesystem::remove(root.Host("NandFlash/MediaData"));
  // The folder is gone at this point, so a successful save also shows that the store creates it.
  EXPECT_TRUE(store.Save());
  EXPECT_FALSE(store.Dirty());
  EXPECT_EQ(TrackSettingsStore().Count(), 1);
}

// A writer killed at any moment of a save leaves the old file or the new one,
// both complete. The child saves two versions of 2000 records in turn until it
// is killed; a save takes long enough that most kills land inside one.
TEST(TrackSettingsStore, AKillDuringASaveLeavesALoadableStore) {
  TempRoot root;
  // The padding alone adds 200 * 2 * 2000 = 800,000 bytes to the file, which stretches the time a
  // save takes and gives the kills something to hit.
  const std::u16string padding(200, u'p');
  auto fill = [&](TrackSettingsStore& store, float bpm) {
    for (int i = 0; i < TrackSettingsStore::kMaxSavedRecords; ++i) {
      // Each fill moves every tempo by at least the tenth that Update requires, so the next save
      // has new content to write.
      store.Update(
          Record((WideString::FromUtf8("\\Storage Card\\" + std::to_string(i)) + WideString(padding)).View(), bpm, i));
    }
  };
  {
    // A complete file must exist before the first kill: with a delay of 0 the child may not have
    // saved anything yet.
    TrackSettingsStore first;
    fill(first, 100);
    ASSERT_TRUE(first.Save());
  }
  for (int delayUs : {0, 2000, 5000, 11000, 23000, 47000}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child stays in this loop until it is killed. It must not leave it, or it would go on
    // with the rest of the test and remove the temporary root the parent still uses.
    if (child == 0) {
      TrackSettingsStore store;
      for (float bpm = 110;; bpm = bpm == 110 ? 120 : 110) {
        fill(store, bpm);
        store.Save();
      }
    }
    usleep(static_cast<useconds_t>(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child's end makes sure that nothing writes to the file any more when the
    // store below loads it.
    waitpid(child, &status, 0);
    TrackSettingsStore after;
    ASSERT_EQ(after.Count(), TrackSettingsStore::kMaxSavedRecords) << "killed after " << delayUs << " us";
    // The first and last records are compared because a file made of two saves would differ
    // between its ends.
    const float bpm = after.Find((u"\\Storage Card\\0" + padding))->bpm;
    const float last = after.Find((u"\\Storage Card\\1999" + padding))->bpm;
    EXPECT_EQ(bpm, last) << "a file mixing two saves";
    // 100 is the file from before the loop, still there if no child save has finished; 110 and 120
    // are the two versions the children write.
    EXPECT_TRUE(bpm == 100 || bpm == 110 || bpm == 120) << bpm;
  }
}

}  // namespace
