// AAC stream over ADTS files made by ffmpeg's own AAC encoder at test time,
// checked against ffmpeg's decode of the same files; the bit-rate estimate
// over small hand-made headers.
#include "streams/aac_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/streams/mp3_aac_files.h"

namespace {

using namespace streams_test;
using streams::AacStream;

constexpr double kSeconds = 4.0;

class AacStreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_tools::HaveTool("ffmpeg")) return;
    const struct {
      const char* name;
      int channels;
      const char* bitRate;
    } kinds[] = {{"stereo", 2, "128k"}, {"mono", 1, "64k"}};
    for (const auto& kind : kinds) {
      const std::string source = SourceWav(static_cast<uint16_t>(kind.channels), kSeconds);
      const std::string aac = WorkDir() + "/" + kind.name + ".aac", raw = WorkDir() + "/" + kind.name + "_aac.raw";
      // Noise substitution off: its noise is the decoder's own random choice.
      if (!RunCommand("ffmpeg -v error -y -i '" + source + "' -c:a aac -aac_pns 0 -b:a " + kind.bitRate + " '" + aac +
                      "'") ||
          !RunCommand("ffmpeg -v error -y -i '" + aac + "' -f s16le -c:a pcm_s16le '" + raw + "'"))
        continue;
      files()[kind.name] = EncodedFile{ReadFile(aac), AsInt16(ReadFile(raw)), kind.channels};
    }
  }
  static std::map<std::string, EncodedFile>& files() {
    static std::map<std::string, EncodedFile> all;
    return all;
  }
  void SetUp() override {
    TAVREL_REQUIRE_TOOLS("ffmpeg");
    ASSERT_EQ(files().size(), 2u) << "ffmpeg could not make the test files";
  }
  static const EncodedFile& File(const std::string& name) { return files().at(name); }
};

TEST_F(AacStreamTest, FormatAndEstimatedDuration) {
  Bytes padded = File("stereo").bytes;
  padded.resize(4800000, 0);
  const struct {
    const char* name;
    const Bytes& file;
    uint16_t channels;
    double expectedMs;
  } cases[] = {
      {"stereo 128 kbit/s", File("stereo").bytes, 2, kSeconds * 1000},
      {"mono 64 kbit/s", File("mono").bytes, 1, kSeconds * 1000},
      // about 16000 bytes per second, so about 300000 ms
      {"stereo padded to 4800000 bytes", padded, 2, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AacStream stream;
    streams::MemoryStream input(c.file.data(), c.file.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    ASSERT_TRUE(stream.IsValid());
    EXPECT_EQ(stream.GetSampleRate(), 44100u);
    EXPECT_EQ(stream.GetBitsPerSample(), 16);
    // The decoder may widen mono to stereo (for parametric stereo); either is whole frames.
    EXPECT_GE(stream.GetChannels(), c.channels);
    EXPECT_LE(stream.GetChannels(), 2);
    std::printf("[ measured ] aac %s: %u bytes/s, %u ms\n", c.name, stream.BytesPerSecond(), stream.GetDurationMs());
    // A bit-rate estimate from the first 16 KiB of an encoder's rate control.
    EXPECT_NEAR(stream.GetDurationMs(), c.expectedMs, c.expectedMs * 0.1);
    stream.Release();
  }
}

TEST_F(AacStreamTest, MatchesAnIndependentDecoderInWholePieces) {
  for (const char* name : {"stereo", "mono"}) {
    SCOPED_TRACE(name);
    const EncodedFile& file = File(name);
    AacStream stream;
    streams::MemoryStream input(file.bytes.data(), file.bytes.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    ASSERT_TRUE(stream.IsValid());
    const int channels = stream.GetChannels();
    Bytes out;
    for (;;) {
      const uint8_t* data = nullptr;
      uint32_t size = 2048;
      stream.LockedGetData(data, size);
      if (size == 0) break;
      out.insert(out.end(), data, data + size);
      if (size != 2048) {  // only the last piece may be short
        stream.LockedGetData(data, size);
        EXPECT_EQ(size, 0u);
        break;
      }
    }
    stream.Release();
    std::vector<int16_t> ours = AsInt16(out);
    if (channels == 2 && file.channels == 1) {  // widened mono: both sides equal
      std::vector<int16_t> left;
      for (size_t i = 0; i + 1 < ours.size(); i += 2) {
        ASSERT_EQ(ours[i], ours[i + 1]);
        left.push_back(ours[i]);
      }
      ours = left;
    }
    // The decoder holds back its first frame; ffmpeg hands it out.
    const Alignment a = Align(ours, file.reference, file.channels, -2 * 1024, 0);
    std::printf("[ measured ] aac %s: lag %ld frames, SNR %.1f dB against ffmpeg\n", name, a.lag, a.snrDb);
    // Both decode in floating point and round to 16 bits: ~104 dB measured.
    EXPECT_GE(a.snrDb, 90.0);
    // Nothing lost at the end: the last frames held in the input are decoded too.
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(file.reference.size()),
                1024.0 * file.channels * 1.5);
  }
}

TEST_F(AacStreamTest, ShortFilesAreNotOpened) {
  const Bytes& file = File("stereo").bytes;
  for (size_t size : {size_t{0}, size_t{100}, size_t{16383}, size_t{16384}}) {
    SCOPED_TRACE(size);
    const Bytes part(file.begin(), file.begin() + static_cast<long>(size));
    AacStream stream;
    streams::MemoryStream input(part.data(), part.size());
    stream.SetInputStream(&input);
    stream.LockedStart();
    EXPECT_TRUE(stream.IsValid());  // an empty track rather than a refused file
    EXPECT_EQ(stream.OpenCount() > 0, size >= 16384);
    const Bytes out = DrainStream(stream);
    EXPECT_EQ(out.empty(), size < 16384);
    stream.Release();
  }
}

TEST_F(AacStreamTest, TruncatedFilesEndCleanlyWithAPrefixOfTheWhole) {
  const Bytes& file = File("stereo").bytes;
  AacStream wholeStream;
  const Bytes whole = DecodeBytes(wholeStream, file);
  for (size_t cut : {size_t{16384}, size_t{20000}, file.size() / 2, file.size() - 1}) {
    SCOPED_TRACE(cut);
    const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
    AacStream stream;
    const Bytes out = DecodeBytes(stream, part);
    ASSERT_LE(out.size(), whole.size());
    // Everything up to the cut frame is there, the same as in the whole decode.
    const size_t common = out.size() > 3 * 4096 ? out.size() - 3 * 4096 : 0;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(common), whole.begin()));
    EXPECT_GE(static_cast<double>(out.size()) / whole.size() + 3 * 4096.0 / whole.size(),
              static_cast<double>(cut) / file.size());
  }
}

TEST_F(AacStreamTest, DamagedFramesMidFileAreSkipped) {
  const EncodedFile& file = File("stereo");
  Bytes damaged = file.bytes;
  uint32_t noise = 7;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 1500; ++i) {
    noise = noise * 1664525u + 1013904223u;
    damaged[i] = static_cast<uint8_t>(noise >> 24);
  }
  AacStream stream;
  const std::vector<int16_t> ours = AsInt16(DecodeBytes(stream, damaged));
  EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(file.reference.size()), 44100 * 2 * 0.15);
  const size_t tail = 44100 * 2;
  ASSERT_GT(ours.size(), tail + 8192);
  const std::vector<int16_t> oursTail(ours.end() - static_cast<long>(tail + 8192), ours.end());
  const std::vector<int16_t> refTail(file.reference.end() - static_cast<long>(tail + 8192), file.reference.end());
  EXPECT_GE(Align(oursTail, refTail, 2, -2 * 1024, 2 * 1024, 1024).snrDb, 90.0);
}

TEST_F(AacStreamTest, UndecodableFilesAreRefused) {
  Bytes junk(40000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 % 251);
  AacStream stream;
  streams::MemoryStream input(junk.data(), junk.size());
  stream.SetInputStream(&input);
  stream.LockedStart();
  const bool valid = stream.IsValid();
  // Either refused, or accepted with a raw stream that ends at its first bad block.
  if (valid) {
    EXPECT_LT(DrainStream(stream).size(), 65536u);
  }
  stream.Release();
}

// An ADTS frame header: sync, MPEG-4, no CRC, LC, the rate index, stereo.
Bytes AdtsFrame(uint32_t rateIndex, uint32_t length, uint32_t bodyBytes) {
  Bytes b = {0xFF,
             0xF1,
             static_cast<uint8_t>((1 << 6) | (rateIndex << 2)),
             static_cast<uint8_t>((2 << 6) | ((length >> 11) & 3)),
             static_cast<uint8_t>(length >> 3),
             static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
             0xFC};
  b.resize(7 + bodyBytes, 0x11);
  return b;
}

Bytes Frames(std::initializer_list<Bytes> frames, size_t total = 16384) {
  Bytes out = Concat(frames);
  out.resize(std::max(out.size(), total), 0);
  return out;
}

TEST(AacEstimate, BytesPerSecondFromAdifOrAdtsFrames) {
  Bytes adifPlain = {'A', 'D', 'I', 'F', 0x01, 0xF4, 0x00, 0xE0};  // 1024007 bit/s
  adifPlain.resize(16384, 0);
  Bytes adifWithId = {'A', 'D', 'I', 'F', 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFA, 0x00, 0x00};  // 512000 bit/s
  adifWithId.resize(16384, 0);
  const Bytes f400 = AdtsFrame(4, 400, 393);
  const Bytes junkThenFrames = Concat({Bytes(5, 0x42), Frames({f400, f400, f400})});
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t expected;
  } cases[] = {
      // The 23-bit rate ends in the top three bits of the fourth byte.
      {"ADIF", adifPlain, 1024007 >> 3},
      {"ADIF with a copyright id: rate from bytes 13-16", adifWithId, 512000 >> 3},
      {"ADTS 400-byte frames at 44100 Hz", Frames({f400, f400, f400}), 400 * 44100 / 1024},
      {"ADTS after junk", junkThenFrames, 400 * 44100 / 1024},
      {"ADTS 300 + 500 at 48000 Hz", Frames({AdtsFrame(3, 300, 293), AdtsFrame(3, 500, 493)}), 800 * 48000 / 2048},
      {"ADTS walk ends at a zero-length frame", Frames({f400, f400, AdtsFrame(4, 0, 100), f400}), 400 * 44100 / 1024},
      {"zero-length first frame", Frames({AdtsFrame(4, 0, 100)}), 0},
      {"reserved rate index", Frames({AdtsFrame(15, 400, 393)}), 0},
      {"no sync", Bytes(16384, 0x42), 0},
      {"sync only in the last 16 bytes", Concat({Bytes(16370, 0), {0xFF, 0xF1, 0x50}, Bytes(11, 0)}), 0},
      {"too short for anything", Bytes{'A', 'D', 'I', 'F', 0x80}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AacStream::EstimateBytesPerSecond(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.expected);
  }
}

}  // namespace
