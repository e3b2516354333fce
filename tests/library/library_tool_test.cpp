// tavrel-tool browse, info and analyse over generated roots: the lists the
// browser would show, the tags a deck would show, and a folder's tempi stored
// exactly as `tavrel-tool bpm` finds them before a gig.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "library/track_settings_store.h"
#include "tests/library/library_fixtures.h"
#include "tests/run_tool.h"
#include "tests/streams/stream_files.h"
#include "tests/ui/test_pictures.h"

namespace {

using librarytest::TempRoot;

using Result = ToolResult;

// Single quotes make a POSIX shell pass backslashes and spaces through unchanged, which device
// paths such as \Storage Card\Music need. The argument must not hold a single quote itself,
// because that would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A 32-second stereo click track at `bpm`: a 70 Hz kick decaying over 15 ms on each beat.
std::string ClickTrackWav(double bpm) {
  constexpr int kRate = 44100, kSeconds = 32;
  std::vector<int16_t> mono(static_cast<size_t>(kRate) * kSeconds);
  // t counts seconds and grows by one beat: at 120 BPM by 0.5 s, so kicks start at samples 0,
  // 22050 and 44100. Each start is cut to a whole sample from t itself, so the cuts do not add up
  // over the 32 seconds.
  for (double t = 0; t < kSeconds; t += 60.0 / bpm) {
    const size_t start = static_cast<size_t>(t * kRate);
    // A kick is cut after 44100 * 6 / 100 = 2646 samples, or 60 ms. That is four decay times,
    // where the envelope is down to about 2% of its 20000 peak. The second condition keeps a kick
    // near the end of the track inside the buffer.
    for (size_t k = 0; k < kRate * 6 / 100 && start + k < mono.size(); ++k) {
      mono[start + k] = static_cast<int16_t>(20000 * std::exp(-double(k) / (0.015 * kRate)) *
                                             std::sin(2 * M_PI * 70 * double(k) / kRate));
    }
  }
  streams_test::Bytes pcm;
  for (int16_t s : mono) {
    // The same sample goes out twice, as left and right of one interleaved stereo frame. The cast
    // to uint16_t keeps the two's complement bits of negative samples.
    for (int c = 0; c < 2; ++c) streams_test::PutLe(pcm, static_cast<uint16_t>(s), 2);
  }
  const streams_test::Bytes wav = streams_test::PcmWav(2, kRate, 16, pcm);
  return std::string(wav.begin(), wav.end());
}

TEST(LibraryTool, BrowseListsWhatTheBrowserShows) {
  TempRoot root;
  // This folder is where the settings store keeps its file. It also shows that the root listing
  // leaves NandFlash out, since the first browse below expects Storage Card alone.
  root.Folder("NandFlash/MediaData");
  root.Folder("Storage Card/Music");
  root.File("Storage Card/Music/a.mp3");
  root.File("Storage Card/Music/b.wav");
  root.File("Storage Card/Music/cover.jpg");
  // One entry uses a backslash and the other a slash. The playlist listing below must find both
  // names and still give the second path with its slash, as \Storage Card\Music/b.wav.
  root.File("Storage Card/set.m3u", "#EXTM3U\nMusic\\a.mp3\nMusic/b.wav\n");
  {
    // The tempo has to be on disk before the tool runs, because the tool reads the store from the
    // root it is given and not from this object.
    TrackSettingsStore store;
    TrackSettings r;
    r.path = u"\\Storage Card\\Music\\a.mp3";
    r.bpm = 128.0f;
    store.Update(r);
    ASSERT_TRUE(store.Save());
  }
  const std::string rootArg = "--root " + Quoted(root.HostFolder());

  Result r = RunTool("browse " + rootArg + " --json");
  EXPECT_EQ(r.exitCode, 0);
  // Four backslashes in this source are two in the JSON text and one in the path, so the folder
  // here is the single backslash of the device root.
  EXPECT_EQ(r.out,
            "{\"folder\": \"\\\\\", \"entries\": [{\"name\": \"Storage Card\", \"kind\": \"folder\", \"detail\": null, "
            "\"path\": \"\\\\Storage Card\"}]}\n");

  r = RunTool("browse " + rootArg + " " + Quoted("\\Storage Card\\Music") + " --json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "{\"folder\": \"\\\\Storage Card\\\\Music\\\\\", \"entries\": ["
            "{\"name\": \"a.mp3\", \"kind\": \"audio\", \"detail\": \"128.0\", \"path\": \"\\\\Storage "
            "Card\\\\Music\\\\a.mp3\"}, "
            "{\"name\": \"b.wav\", \"kind\": \"audio\", \"detail\": \"N/A\", \"path\": \"\\\\Storage "
            "Card\\\\Music\\\\b.wav\"}]}\n");

  r = RunTool("browse " + rootArg + " " + Quoted("\\Storage Card\\set.m3u") + " --json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "{\"folder\": \"\\\\Storage Card\\\\set.m3u\", \"entries\": ["
            "{\"name\": \"a.mp3\", \"kind\": \"audio\", \"detail\": \"128.0\", \"path\": \"\\\\Storage "
            "Card\\\\Music\\\\a.mp3\"}, "
            "{\"name\": \"b.wav\", \"kind\": \"audio\", \"detail\": \"N/A\", \"path\": \"\\\\Storage "
            "Card\\\\Music/b.wav\"}]}\n");

  r = RunTool("browse " + rootArg + " " + Quoted("\\Storage Card\\Music"));
  EXPECT_EQ(r.out, "audio    128.0  a.mp3\naudio    N/A    b.wav\n");

  // A folder that does not exist, a path that climbs with "..", and an .m3u8 path each end with
  // exit code 1. A bad option value gives 2 instead, as the analyse test checks.
  EXPECT_EQ(RunTool("browse " + rootArg + " " + Quoted("\\Gone")).exitCode, 1);
  EXPECT_EQ(RunTool("browse " + rootArg + " " + Quoted("\\..\\etc")).exitCode, 1);
  EXPECT_EQ(RunTool("browse " + rootArg + " " + Quoted("\\Storage Card\\set.m3u8")).exitCode, 1);
}

TEST(LibraryTool, InfoShowsTheTitleArtistAndCoverADeckWouldShow) {
  TempRoot root;
  // Reading tags needs little audio, so the track is cut to 200,000 bytes, a little over a second
  // at 176,400 bytes per second.
  const std::string wav = ClickTrackWav(120).substr(0, 200000);
  // An ID3v1 tag is the last 128 bytes of a file, with fixed fields: "TAG", then 30 bytes of title
  // (9 + 21 zeros) and 30 of artist (7 + 23 zeros). The single byte E9 is Latin-1 and must come
  // out as the UTF-8 pair C3 A9.
  std::string tag = "TAG" + std::string("End Title").append(21, '\0') + std::string("Beyonc\xE9").append(23, '\0');
  tag.append(128 - tag.size(), '\0');
  root.File("tagged.wav", wav + tag);
  root.File("My Song.wav", wav);
  const std::vector<uint8_t> png = uitest::Png(uitest::Halves(64, 64));
  // The explicit length of 13 keeps the embedded zeros: one text encoding byte, "image/png" with
  // its end, picture type 3 for the front cover, and an empty description. The picture bytes
  // follow directly.
  std::string apic = std::string("\0image/png\0\x03\0", 13) + std::string(png.begin(), png.end());
  std::string frame = "APIC";
  // An ID3v2.3 frame states its size as a plain big-endian 32-bit number, counting the body but
  // not the ten-byte frame header.
  for (int shift : {24, 16, 8, 0}) frame += static_cast<char>((apic.size() >> shift) & 0xFF);
  frame += std::string(2, '\0') + apic;
  std::string id3("ID3\x03\0\0", 6);
  // The tag's own size uses seven bits per byte, unlike the frame size above: 300 would be written
  // as 0, 0, 2, 44, because 2 * 128 + 44 = 300. It covers the whole frame, header included.
  for (int shift : {21, 14, 7, 0}) id3 += static_cast<char>((frame.size() >> shift) & 0x7F);
  root.File("cover.mp3", id3 + frame);

  Result r = RunTool("info " + Quoted(root.Host("tagged.wav")) + " --json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\"title\": \"End Title\", \"artist\": \"Beyonc\xC3\xA9\", \"cover\": null"), std::string::npos)
      << r.out;
  r = RunTool("info " + Quoted(root.Host("My Song.wav")) + " --json");
  // Without a tag the title falls back to the file name less its extension, and the artist to a
  // fixed text.
  EXPECT_NE(r.out.find("\"title\": \"My Song\", \"artist\": \"Unknown Artist\", \"cover\": null"), std::string::npos)
      << r.out;
  r = RunTool("info " + Quoted(root.Host("cover.mp3")) + " --json");
  // The embedded picture is 64 by 64, so the 60 by 60 here is the size after scaling, not the one
  // stored in the file.
  EXPECT_NE(r.out.find("\"cover\": {\"width\": 60, \"height\": 60}"), std::string::npos) << r.out;
  r = RunTool("info " + Quoted(root.Host("My Song.wav")));
  EXPECT_NE(r.out.find("  title: My Song\n  artist: Unknown Artist\n  cover: none"), std::string::npos) << r.out;
}

// The pre-gig tempo `tavrel-tool bpm FILE --json` reports (two decimals, as
// the store writes it), and the deck's live tempo before it.
std::string PregigBpmOf(const std::string& hostFile, std::string* live) {
  const Result r = RunTool("bpm --json " + Quoted(hostFile));
  const std::string pregigKey = "\"pregig\": {\"bpm\": ", liveKey = "\"bpm\": ";
  // The live key also matches inside the pregig object, so the first match has to lie before that
  // object. A match after it means that no live tempo was reported, and the result is "none" with
  // *live left alone.
  const size_t at = r.out.find(pregigKey), liveAt = r.out.find(liveKey);
  if (r.exitCode != 0 || at == std::string::npos || liveAt == std::string::npos || liveAt > at) return "none";
  // A value runs up to the next comma, so this relies on each of the two numbers being followed by
  // another field.
  const auto value = [&](size_t from) { return r.out.substr(from, r.out.find(',', from) - from); };
  *live = value(liveAt + liveKey.size());
  return value(at + pregigKey.size());
}

// A tempo in the octave the pre-gig analysis states: 75 ... 180 BPM.
double InOctave(double bpm) {
  while (bpm > 180) bpm /= 2;
  while (bpm < 75) bpm *= 2;
  // The range is wider than one octave (180 / 75 = 2.4), so the loops cannot undo each other:
  // 185.37 is halved once to 92.685 and stays there. The tempo must be above zero, or doubling
  // would never end.
  return bpm;
}

TEST(LibraryTool, AnalyseStoresThePregigTempoOfEveryPlayableFileOncePerTrack) {
#ifdef TAVREL_SANITIZED
  constexpr int kTracks = 6;  // each analysis takes seconds under the sanitizers
#else
  constexpr int kTracks = 20;
#endif
  const std::string tracks = std::to_string(kTracks);
  TempRoot root;
  std::vector<std::pair<std::string, double>> files;
  for (int i = 0; i < kTracks; ++i) {
    // The product is divided as integers, so with 20 tracks the step is 5 BPM and track 19 gets 90
    // + 95 + 0.37 = 185.37, above the stated octave. With 6 tracks the steps are 0, 16, 33, 50, 66
    // and 83. The 0.37 moves some tempi off whole numbers.
    const double bpm = 90 + 5 * i * 20 / kTracks + 0.37 * (i % 3);
    // The second half of the tracks lies in a subfolder and odd ones end in .WAV, so the count is
    // right only if the analysis descends into folders and ignores the case of extensions.
    const std::string name = "Storage Card/Gig/" + std::string(i < kTracks / 2 ? "" : "Late/") + "track" +
                             std::to_string(i) + (i % 2 ? ".WAV" : ".wav");
    root.File(name, ClickTrackWav(bpm));
    files.push_back({name, bpm});
  }
  // This file counts as playable by its extension and then fails, while notes.txt is not counted.
  // That is why the totals below are kTracks + 1.
  root.File("Storage Card/Gig/broken.wav", "RIFF\x04\0\0\0WAVE");
  root.File("Storage Card/Gig/notes.txt", "not audio");
  {
    TrackSettingsStore store;
    // This record holds a cue but no tempo. The first run must still analyse the track, hence "0
    // already known", and must leave the cue in place.
    TrackSettings kept;
    kept.path = u"\\Storage Card\\Gig\\track0.wav";
    kept.cue1 = 4321;
    store.Update(kept);
    ASSERT_TRUE(store.Save());
  }
  const std::string analyse = "analyse --root " + Quoted(root.HostFolder()) + " " + Quoted("\\Storage Card\\Gig");

  Result r = RunTool(analyse);
  // One failed file does not make the run fail.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\\Storage Card\\Gig\\broken.wav: failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tracks + " of " + std::to_string(kTracks + 1) +
                       " files stored, 0 without a tempo, 1 failed, 0 already known"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\033"), std::string::npos) << "no terminal controls in plain lines";
  std::printf("%s", r.out.c_str());  // the per-file speeds, for the record

  // The store's full text after the first run is kept here to compare with the forced run at the
  // end.
  const std::u16string text = TrackSettingsStore().Text();
  {
    TrackSettingsStore stored;
    EXPECT_EQ(stored.Count(), kTracks);
    for (const auto& [file, bpm] : files) {
      std::string devicePath = "\\" + file;
      // Turns the host name into the key the store uses: Storage Card/Gig/track0.wav becomes
      // \Storage Card\Gig\track0.wav.
      for (char& c : devicePath) c = c == '/' ? '\\' : c;
      const auto record = stored.Find(WideString::FromUtf8(devicePath).View());
      ASSERT_TRUE(record) << devicePath;
      EXPECT_NEAR(record->bpm, InOctave(bpm), 0.05) << devicePath;
      std::string live;
      char written[32];
      // The stored float is printed with two decimals and compared as text, so analyse and bpm
      // must agree to the hundredth. The check against the true tempo above allows 0.05.
      std::snprintf(written, sizeof written, "%.2f", static_cast<double>(record->bpm));
      EXPECT_EQ(written, PregigBpmOf(root.Host(file), &live)) << devicePath;
      EXPECT_EQ(std::stof(live), std::round(std::stof(live))) << "the live tempo stays whole: " << live;
    }
    EXPECT_EQ(stored.Find(u"\\Storage Card\\Gig\\track0.wav")->cue1, 4321);  // cues kept
  }

  // Again: the known tracks are skipped, only the broken file is tried.
  r = RunTool(analyse);
  EXPECT_NE(r.out.find(tracks + " of " + std::to_string(kTracks + 1) + " files already have a tempo"),
            std::string::npos)
      << r.out;
  // A failed file leaves no record, so it is tried again on each run: 0 of 1 stored, with the
  // tracks counted as known.
  EXPECT_NE(r.out.find("0 of 1 files stored, 0 without a tempo, 1 failed, " + tracks + " already known"),
            std::string::npos)
      << r.out;
  // Forced, on one worker: every file again, the same tempi.
  r = RunTool(analyse + " --force --jobs 1");
  EXPECT_NE(r.out.find(tracks + " of " + std::to_string(kTracks + 1) +
                       " files stored, 0 without a tempo, 1 failed, 0 already known"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("on 1 workers"), std::string::npos) << r.out;
  // Comparing the whole text covers the order of the records and the kept cue as well as the
  // tempi, so neither the number of workers nor a repeated run may change the file.
  EXPECT_EQ(TrackSettingsStore().Text(), text);
  // Zero workers is refused as a usage error.
  EXPECT_EQ(RunTool(analyse + " --jobs 0").exitCode, 2);
}

}  // namespace
