// MP3 stream over files made by lame at test time, checked against mpg123's
// decode of the same files; the dither converter over fixed states.
#include "streams/mp3_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/streams/mp3_aac_files.h"

namespace {

using namespace streams_test;
using streams::DitherState;
using streams::Mp3Stream;

constexpr double kSeconds = 4.0;

class Mp3StreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_tools::HaveTool("lame") || !test_tools::HaveTool("mpg123")) return;
    const std::string stereo = SourceWav(2, kSeconds), mono = SourceWav(1, kSeconds);
    const struct {
      const char* name;
      std::string options;
      const std::string& source;
      int channels;
    } kinds[] = {
        {"cbr", "-b 128", stereo, 2},  // an "Info" header, not "Xing": sized by the file
        {"vbr", "-V 2", stereo, 2},    // a Xing header with frames and table of contents
        {"mono", "-m m -b 64", mono, 1},
    };
    for (const auto& kind : kinds) {
      const std::string mp3 = WorkDir() + "/" + kind.name + ".mp3", raw = WorkDir() + "/" + kind.name + ".raw";
      if (!RunCommand("lame --quiet " + kind.options + " '" + kind.source + "' '" + mp3 + "'") ||
          !RunCommand("mpg123 -q -e s16 -O '" + raw + "' '" + mp3 + "'"))
        continue;
      files()[kind.name] = EncodedFile{ReadFile(mp3), AsInt16(ReadFile(raw)), kind.channels};
    }
  }
  static std::map<std::string, EncodedFile>& files() {
    static std::map<std::string, EncodedFile> all;
    return all;
  }
  void SetUp() override {
    TAVREL_REQUIRE_TOOLS("lame", "mpg123");
    ASSERT_EQ(files().size(), 3u) << "lame or mpg123 could not make the test files";
  }
  static const EncodedFile& File(const std::string& name) { return files().at(name); }
};

// The frames field of the Xing header, read straight from the file's bytes.
uint32_t XingFramesInFile(const Bytes& file) {
  for (size_t i = 0; i + 12 < std::min<size_t>(file.size(), 200); ++i) {
    if (std::memcmp(&file[i], "Xing", 4) == 0)
      return (uint32_t{file[i + 8]} << 24) | (file[i + 9] << 16) | (file[i + 10] << 8) | file[i + 11];
  }
  return 0;
}

TEST_F(Mp3StreamTest, DurationFromFileSizeOrXingFrames) {
  Bytes padded = File("cbr").bytes;
  padded.resize(4800000, 0);  // silence after the audio still counts: the size decides
  const uint32_t vbrFrames = XingFramesInFile(File("vbr").bytes);
  ASSERT_GT(vbrFrames, 100u);
  const struct {
    const char* name;
    const Bytes& file;
    uint32_t expectedMs;
    bool nearSignalLength;
  } cases[] = {
      {"cbr by size", File("cbr").bytes, static_cast<uint32_t>(File("cbr").bytes.size() * 8 / 128), true},
      {"cbr 4800000 bytes", padded, 300000, false},
      {"vbr by Xing frames", File("vbr").bytes, static_cast<uint32_t>(uint64_t{vbrFrames} * 1152 * 1000 / 44100), true},
      {"mono by size", File("mono").bytes, static_cast<uint32_t>(File("mono").bytes.size() * 8 / 64), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Stream stream;
    streams::MemoryStream input(c.file.data(), c.file.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    EXPECT_EQ(stream.GetSampleRate(), 44100u);
    EXPECT_NEAR(stream.GetDurationMs(), c.expectedMs, 1.0);
    // The encoder adds under 0.1 s of delay and padding to the 4 s signal.
    if (c.nearSignalLength) {
      EXPECT_NEAR(stream.GetDurationMs(), kSeconds * 1000, 100.0);
    }
    stream.Release();
  }
}

TEST_F(Mp3StreamTest, MatchesAnIndependentDecoder) {
  for (const char* name : {"cbr", "vbr", "mono"}) {
    SCOPED_TRACE(name);
    const EncodedFile& file = File(name);
    Mp3Stream stream;
    uint16_t channels = 0;
    const std::vector<int16_t> ours = AsInt16(DecodeBytes(stream, file.bytes, &channels));
    EXPECT_EQ(channels, file.channels);
    // libmad decodes the Info/Xing frame as 1152 samples of silence and
    // mpg123 drops it and the encoder delay: ours runs up to two frames late.
    const Alignment a = Align(ours, file.reference, file.channels, 0, 2 * 1152);
    std::printf("[ measured ] mp3 %s: lag %ld frames, SNR %.1f dB against mpg123\n", name, a.lag, a.snrDb);
    // The dither's shaped noise (about 1 LSB) sets the floor: ~71 dB measured.
    EXPECT_GE(a.snrDb, 66.0);
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(file.reference.size()), 3 * 1152 * 2);
  }
}

TEST_F(Mp3StreamTest, EveryPieceIs2048BytesOfWholeFrames) {
  for (const char* name : {"cbr", "mono"}) {
    SCOPED_TRACE(name);
    const Bytes& file = File(name).bytes;
    Mp3Stream stream;
    streams::MemoryStream input(file.data(), file.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    ASSERT_TRUE(stream.IsValid());
    int pieces = 0;
    for (;;) {
      const uint8_t* data = nullptr;
      uint32_t size = 100;  // the requested size is not what decides the piece
      stream.LockedGetData(data, size);
      if (size == 0) break;
      ASSERT_EQ(size, 2048u) << "piece " << pieces;
      ++pieces;
    }
    // Asking again after the end stays at the end.
    for (int again = 0; again < 2; ++again) {
      const uint8_t* data = nullptr;
      uint32_t size = 2048;
      stream.LockedGetData(data, size);
      EXPECT_EQ(size, 0u);
    }
    // 1024 mono samples or 512 stereo frames per piece.
    const double frames = pieces * 2048.0 / (2 * stream.GetChannels());
    EXPECT_NEAR(frames / 44100, kSeconds, 0.1);
    stream.Release();
  }
}

TEST_F(Mp3StreamTest, LeadingId3TagIsSkipped) {
  const Bytes& plain = File("cbr").bytes;
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x20, 0x00};
  tagged.resize(4106, 0);  // 4096 bytes of tag body (padding)
  tagged.insert(tagged.end(), plain.begin(), plain.end());

  Mp3Stream stream;
  streams::MemoryStream input(tagged.data(), tagged.size());
  stream.SetInputStream(&input);
  stream.LockedStart();
  EXPECT_EQ(input.GetPosition(), 4106);
  EXPECT_NEAR(stream.GetDurationMs(), tagged.size() * 8 / 128.0, 1.0);  // the tag counts in the size
  stream.LockedStop();
  stream.SetInputStream(nullptr);

  Mp3Stream untaggedStream, taggedStream;
  EXPECT_EQ(DecodeBytes(taggedStream, tagged), DecodeBytes(untaggedStream, plain));
}

TEST_F(Mp3StreamTest, TrailingTagBlock) {
  Bytes withTag = File("mono").bytes;
  const size_t tagAt = withTag.size();
  withTag.push_back('T');
  withTag.push_back('A');
  withTag.push_back('G');
  for (int i = 0; i < 125; ++i) withTag.push_back(static_cast<uint8_t>('a' + i % 26));
  const struct {
    const Bytes& file;
    bool hasTag;
  } cases[] = {{File("mono").bytes, false}, {withTag, true}};
  for (const auto& c : cases) {
    Mp3Stream stream;
    streams::MemoryStream input(c.file.data(), c.file.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    const uint8_t* tag = stream.GetTagBlock();
    ASSERT_EQ(tag != nullptr, c.hasTag);
    if (tag != nullptr) {
      EXPECT_EQ(0, std::memcmp(tag, &withTag[tagAt], 128));
    }
    stream.Release();
  }
}

TEST_F(Mp3StreamTest, TruncatedFilesEndCleanlyWithAPrefixOfTheWhole) {
  const Bytes& file = File("cbr").bytes;
  Mp3Stream wholeStream;
  const Bytes whole = DecodeBytes(wholeStream, file);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{417}, size_t{5000}, file.size() / 2, file.size() - 1}) {
    SCOPED_TRACE(cut);
    const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
    Mp3Stream stream;
    const Bytes out = DecodeBytes(stream, part);
    ASSERT_LE(out.size(), whole.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
    // Lost: at most the cut frame, the one libmad needs the next header for, and the partial piece.
    const double decodedShare = static_cast<double>(out.size()) / whole.size();
    EXPECT_GE(decodedShare + 3 * 4608.0 / whole.size(), static_cast<double>(cut) / file.size());
  }
}

TEST_F(Mp3StreamTest, DamagedFramesMidFileAreSkipped) {
  for (const char* name : {"cbr", "vbr"}) {
    SCOPED_TRACE(name);
    Bytes damaged = File(name).bytes;
    uint32_t noise = 99;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 1500; ++i) {
      noise = noise * 1664525u + 1013904223u;
      damaged[i] = static_cast<uint8_t>(noise >> 24);
    }
    Mp3Stream stream;
    const std::vector<int16_t> ours = AsInt16(DecodeBytes(stream, damaged));
    const std::vector<int16_t>& ref = File(name).reference;
    // The track goes on to the end: about as long as the clean decode...
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(ref.size()), 44100 * 2 * 0.15);
    // ...and its last second is the clean audio again.
    const size_t tail = 44100 * 2;
    const std::vector<int16_t> oursTail(ours.end() - static_cast<long>(tail + 8192), ours.end());
    const std::vector<int16_t> refTail(ref.end() - static_cast<long>(tail + 8192), ref.end());
    EXPECT_GE(Align(oursTail, refTail, 2, -2 * 1152, 2 * 1152, 1024).snrDb, 60.0);
  }
}

TEST_F(Mp3StreamTest, SeekByteOffsetLandsAtTheMatchingTime) {
  for (const char* name : {"cbr", "vbr"}) {
    SCOPED_TRACE(name);
    const EncodedFile& file = File(name);
    Mp3Stream stream;
    streams::MemoryStream input(file.bytes.data(), file.bytes.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    EXPECT_FALSE(stream.Seek(static_cast<int64_t>(file.bytes.size()) + 1));
    ASSERT_TRUE(stream.Seek(static_cast<int64_t>(file.bytes.size() / 2)));
    const std::vector<int16_t> ours = AsInt16(DrainStream(stream));
    stream.Release();
    // Half the bytes is about half the time (CBR by size, VBR by the table of
    // contents), plus the five warm-up frames that are not handed out.
    const long half = static_cast<long>(kSeconds / 2 * 44100), warmUp = 5 * 1152, slack = 4000;
    const Alignment a = Align(ours, file.reference, 2, -(half + warmUp + slack), -(half + warmUp - slack));
    std::printf("[ measured ] mp3 %s: seek to the middle resumes at frame %ld of %ld\n", name, -a.lag,
                static_cast<long>(file.reference.size() / 2));
    EXPECT_GE(a.snrDb, 60.0);
  }
}

TEST_F(Mp3StreamTest, NoFramesGivesAnEmptyTrackNotARefusal) {
  Bytes junk(20000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 % 251);
  for (const Bytes& file : {Bytes{}, Bytes(3, 0xFF), junk}) {
    Mp3Stream stream;
    streams::MemoryStream input(file.data(), file.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    EXPECT_TRUE(stream.IsValid());
    EXPECT_EQ(stream.GetSampleRate(), 44100u);
    EXPECT_EQ(stream.GetChannels(), 1);
    EXPECT_EQ(stream.GetDurationMs(), 0u);
    EXPECT_TRUE(DrainStream(stream).empty());
    stream.Release();
  }
}

TEST(Mp3Dither, ConvertsWithFixedStates) {
  const struct {
    const char* name;
    int32_t sample;
    DitherState state;
    int16_t expected;
  } cases[] = {
      // A fresh state adds 4096 + (0x3C6EF35F & 0x1FFF) = 9055, just over one step of 8192.
      {"full-scale positive", 0x0FFFFFFF, {}, 32767},
      {"full-scale negative, fresh state", -0x10000000, {}, -32767},
      {"half scale, fresh state", 0x08000000, {}, 16385},
      {"far above full scale clips", 0x7FFFFFFF, {{0x1FFF, 0, 0x1FFF}, 7}, 32767},
      {"far below full scale clips", INT32_MIN, {{-0x2000, 0x1000, -0x2000}, 7}, -32768},
      {"zero, fresh state", 0, {}, 1},
      // r = 3: 4096 + 0x586 - 3 stays below one step.
      {"zero, noise within the step", 0, {{0, 0, 0}, 3}, 0},
      // r = 0x1FFF: 4096 + 0xD52 - 0x1FFF is below zero.
      {"zero, noise below", 0, {{0, 0, 0}, 0x1FFF}, -1},
      {"zero, error feedback of two steps down", 0, {{-0x4000, 0, 0}, 0x1FFF}, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DitherState state = c.state;
    EXPECT_EQ(streams::DitherTo16(c.sample, state), c.expected);
  }
}

TEST(Mp3Dither, ErrorFeedbackKeepsTheAverageAndTheRandomSequenceRuns) {
  // A constant a third of a step above zero: the dithered output averages to it.
  DitherState state;
  const int32_t third = 0x2000 / 3;
  double sum = 0;
  uint32_t previousRandom = state.random;
  for (int i = 0; i < 30000; ++i) {
    const int16_t out = streams::DitherTo16(third, state);
    ASSERT_GE(out, -3);  // noise and shaped error stay within a few steps
    ASSERT_LE(out, 3);
    ASSERT_EQ(state.random, previousRandom * 0x0019660Du + 0x3C6EF35Fu);
    previousRandom = state.random;
    sum += out;
  }
  EXPECT_NEAR(sum / 30000, 1.0 / 3, 0.01);
}

}  // namespace
