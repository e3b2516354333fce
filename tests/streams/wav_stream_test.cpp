// WAV header walk, format kinds and hand-out, over small generated files.
#include "streams/wav_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/host.h"
#include "streams/byte_stream.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;
using streams::WavFormatKind;
using streams::WavStream;

// These bytes follow the two-byte sub-format in ExtensibleBody; together they fill the 16-byte
// GUID of an extensible format. Only the leading two bytes tell one sub-format from another.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The outer tag is 0xFFFE, so the real format is named only by subFormat: 1 gives the PCM row, 3
// the float row, and 2 a row that must be refused.
Bytes ExtensibleBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subFormat) {
  Bytes extra;
  // The count leaves out its own two bytes: 2 for valid bits, 4 for the mask and 16 for the GUID
  // make 22.
  PutLe(extra, 22, 2);    // extra size
  PutLe(extra, bits, 2);  // valid bits
  PutLe(extra, 3, 4);     // channel mask
  PutLe(extra, subFormat, 2);
  extra.insert(extra.end(), kGuidTail, kGuidTail + 14);
  return FmtBody(0xFFFE, channels, rate, static_cast<uint16_t>(channels * bits / 8), bits, extra);
}

// The values are copied in the host's byte order, so the chunk is little-endian, as WAV needs,
// only on a little-endian host. Doubles and Int32s work the same way.
Bytes Floats(std::initializer_list<float> values) {
  Bytes b(values.size() * 4);
  std::memcpy(b.data(), values.begin(), b.size());
  return b;
}
Bytes Doubles(std::initializer_list<double> values) {
  Bytes b(values.size() * 8);
  std::memcpy(b.data(), values.begin(), b.size());
  return b;
}
Bytes Int32s(std::initializer_list<int32_t> values) {
  Bytes b(values.size() * 4);
  std::memcpy(b.data(), values.begin(), b.size());
  return b;
}

// An IMA block: header per channel (predictor, step index, reserved), then data.
Bytes ImaBlock(uint16_t channels, uint32_t blockBytes, int16_t predictor, uint8_t index) {
  Bytes b;
  for (int c = 0; c < channels; ++c) {
    // Each channel gets its own predictor, so swapped channels show up in the output: a stereo
    // block made with 100 starts with 100 on the left and 101 on the right.
    PutLe(b, static_cast<uint16_t>(predictor + c), 2);
    b.push_back(index);
    b.push_back(0);
  }
  // The ramp fills the block up to blockBytes. The block must hold at least the 4 header bytes per
  // channel, or this unsigned subtraction wraps to a huge size.
  const Bytes data = Ramp(blockBytes - b.size(), 3);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The header predictor counts as the first sample, and each data byte holds two 4-bit codes. Mono
// 256 gives 1 + 2 * 252 = 505; in stereo the two codes of a byte make one frame, so 2048 gives 1 +
// 2040 = 2041. Any channel count other than 1 is treated as stereo.
uint16_t ImaSamplesPerBlock(uint16_t channels, uint16_t blockBytes) {
  return static_cast<uint16_t>(channels == 1 ? 1 + 2 * (blockBytes - 4) : 1 + (blockBytes - 8));
}
// The whole ADPCM block size goes into the align field of the format, and blocks must be made with
// that same blockBytes. The extra part is its size, 2, then the samples per block.
Bytes ImaWav(uint16_t channels, uint16_t blockBytes, const Bytes& blocks) {
  Bytes extra;
  PutLe(extra, 2, 2);
  PutLe(extra, ImaSamplesPerBlock(channels, blockBytes), 2);
  return Riff(Concat({ChunkLe("fmt ", FmtBody(0x11, channels, 22050, blockBytes, 4, extra)),
                      ChunkLe("fact", Bytes(4, 0)), ChunkLe("data", blocks)}));
}

// The seven standard Microsoft ADPCM coefficient pairs.
constexpr int16_t kMsCoefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

Bytes MsFmtExtra(uint16_t samplesPerBlock, uint16_t coefCount) {
  Bytes extra;
  // The size covers the two 16-bit counts and 4 bytes per coefficient pair, but not itself: 4 + 4
  // * 7 = 32 for the full table.
  PutLe(extra, 4 + 4 * coefCount, 2);
  PutLe(extra, samplesPerBlock, 2);
  PutLe(extra, coefCount, 2);
  for (uint16_t i = 0; i < coefCount; ++i) {
    PutLe(extra, static_cast<uint16_t>(kMsCoefs[i % 7][0]), 2);
    PutLe(extra, static_cast<uint16_t>(kMsCoefs[i % 7][1]), 2);
  }
  return extra;
}
// Fields are grouped by kind, not by channel: both predictors, then both deltas, and so on. The
// predictor is an index into the coefficient pairs, so it must be below the count in the format, 7
// in MsWav.
Bytes MsBlock(uint16_t channels, uint32_t blockBytes, uint8_t predictor) {
  Bytes b;
  for (int c = 0; c < channels; ++c) b.push_back(predictor);
  for (int c = 0; c < channels; ++c) PutLe(b, 40, 2);    // delta
  for (int c = 0; c < channels; ++c) PutLe(b, 1000, 2);  // sample 1
  for (int c = 0; c < channels; ++c) PutLe(b, 900, 2);   // sample 2
  // The header takes 7 bytes per channel and holds two samples. Mono 256 leaves 249 bytes, so 2 +
  // 498 = 500 samples; stereo 512 leaves 498 bytes, one frame each, so 500 frames again. That is
  // the samplesPerBlock the callers pass to MsWav.
  const Bytes data = Ramp(blockBytes - b.size(), 5);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes MsWav(uint16_t channels, uint16_t blockBytes, uint16_t samplesPerBlock, const Bytes& blocks) {
  return Riff(Concat({ChunkLe("fmt ", FmtBody(2, channels, 22050, blockBytes, 4, MsFmtExtra(samplesPerBlock, 7))),
                      ChunkLe("data", blocks)}));
}

// One file and what the stream must report for it. The sizes describe the output, not the file:
// 64-bit float mono has 8-byte frames in the file but a blockAlign of 4 here, and its 2048 data
// bytes count as 1024. A null checkOutput leaves the stream unread.
struct WavCase {
  const char* name;
  Bytes file;
  bool valid;
  WavFormatKind kind;
  uint16_t channels;
  uint16_t bits;        // as handed out
  uint16_t blockAlign;  // after Start
  int64_t totalBytes;
  // Total bytes over bytes per second, rounded down: 4000 / (44100 * 4) is 22.67 ms and gives 22.
  // Rows whose totalBytes is 0, such as ADPCM, expect 1000 instead.
  uint32_t durationMs;
  std::function<void(const Bytes& out, const Bytes& file)> checkOutput;
};

void SameAs(const Bytes& expected, const Bytes& out) { EXPECT_EQ(expected, out); }

std::vector<WavCase> Cases() {
  const Bytes d16 = Ramp(4000);
  const Bytes d24 = Ramp(6 * 1001);  // not a whole number of 2048-byte pieces nor of buffers
  const Bytes junk = Ramp(100, 99);
  const Bytes floatBody = FmtBody(3, 2, 44100, 8, 32);
  const Bytes floatData = Floats({0.5f, -0.5f, 1.0f, -1.0f, 0.0f, 1.5f, -0.25f, 0.999999f});
  // The scale is 2^31, so 0.5 gives 1073741824 and 0.999999f gives 2147481472. Full scale is held
  // to 2147483647 on both sides, which is why 1.0 and 1.5 give the same value and -1.0 does not
  // give -2147483648.
  const Bytes floatExpected =
      Int32s({1073741824, -1073741824, 2147483647, -2147483647, 0, 2147483647, -536870912, 2147481472});
  Bytes doubleData;
  for (int i = 0; i < 256; ++i) {
    const Bytes one = Doubles({(i - 128) / 128.0});
    doubleData.insert(doubleData.end(), one.begin(), one.end());
  }
  // Doubles scale by 2147483647 and round down, unlike the 32-bit floats above: 0.5 (i = 192)
  // gives 1073741823, and -0.5 (i = 64) gives -1073741824.
  Bytes doubleExpected;
  for (int i = 0; i < 256; ++i)
    PutLe(doubleExpected,
          static_cast<uint32_t>(i == 0 ? -2147483647
                                       : static_cast<int32_t>(std::floor((i - 128) / 128.0 * 2147483647.0))),
          4);
  Bytes imaStereo = ImaBlock(2, 2048, 100, 10);
  Bytes lowerCase = PcmWav(2, 44100, 16, d16);
  std::memcpy(&lowerCase[36], "data", 4);
  Bytes upperCaseData = PcmWav(2, 44100, 16, d16);
  // The data chunk's id sits at byte 36 of a PcmWav file: 12 bytes of RIFF header, 8 of "fmt "
  // chunk header and 16 of format body.
  std::memcpy(&upperCaseData[36], "DATA", 4);

  // Refused files still report channels, bits and alignment. Their kind differs: an unknown tag or
  // sub-format gives None, while IMA with 3 bits keeps ImaAdpcm and is only marked invalid. A file
  // with no data chunk stays valid with 0 total bytes, yet hands out the whole file, header
  // included.
  return {
      {"plain16", PcmWav(2, 8000, 16, d16), true, WavFormatKind::Pcm, 2, 16, 4, 4000, 125,
       [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"junkBeforeRiff", Concat({junk, PcmWav(2, 8000, 16, d16)}), true, WavFormatKind::Pcm, 2, 16, 4, 4000, 125,
       [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"listAndFactSkipped",
       Riff(Concat({ChunkLe("fmt ", FmtBody(1, 1, 8000, 2, 16)), ChunkLe("LIST", Ramp(33)),
                    ChunkLe("fact", Bytes(4, 7)), ChunkLe("data", d16)})),
       true, WavFormatKind::Pcm, 1, 16, 2, 4000, 250, [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      // A writer pads an odd chunk with a zero byte; one that does not (above) is read as it stands.
      {"paddedOddChunksSkipped",
       Riff(Concat({ChunkLe("fmt ", FmtBody(1, 1, 8000, 2, 16, {0})), Bytes{0}, ChunkLe("LIST", Ramp(33)), Bytes{0},
                    ChunkLe("data", d16)})),
       true, WavFormatKind::Pcm, 1, 16, 2, 4000, 250, [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"bigChunkSkippedBySeeking",
       Riff(Concat({ChunkLe("fmt ", FmtBody(1, 1, 8000, 2, 16)), ChunkLe("id3 ", Ramp(20000)), ChunkLe("data", d16)})),
       true, WavFormatKind::Pcm, 1, 16, 2, 4000, 250, [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"lowerCaseData", lowerCase, true, WavFormatKind::Pcm, 2, 16, 4, 4000, 22,
       [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"upperCaseData", upperCaseData, true, WavFormatKind::Pcm, 2, 16, 4, 4000, 22,
       [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"pcm8", PcmWav(1, 8000, 8, d16), true, WavFormatKind::Pcm, 1, 8, 1, 4000, 500,
       [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"pcm24", PcmWav(2, 8000, 24, d24), true, WavFormatKind::Pcm, 2, 24, 6, 6006, 125,
       [d24](const Bytes& out, const Bytes&) { SameAs(d24, out); }},
      {"float32", Riff(Concat({ChunkLe("fmt ", floatBody), ChunkLe("data", floatData)})), true, WavFormatKind::Float, 2,
       32, 8, 32, 0, [floatExpected](const Bytes& out, const Bytes&) { SameAs(floatExpected, out); }},
      {"float64", Riff(Concat({ChunkLe("fmt ", FmtBody(3, 1, 8000, 8, 64)), ChunkLe("data", doubleData)})), true,
       WavFormatKind::Float, 1, 32, 4, 1024, 32,
       [doubleExpected](const Bytes& out, const Bytes&) { SameAs(doubleExpected, out); }},
      {"extensiblePcm", Riff(Concat({ChunkLe("fmt ", ExtensibleBody(2, 8000, 16, 1)), ChunkLe("data", d16)})), true,
       WavFormatKind::ExtensiblePcm, 2, 16, 4, 4000, 125, [d16](const Bytes& out, const Bytes&) { SameAs(d16, out); }},
      {"extensibleFloat", Riff(Concat({ChunkLe("fmt ", ExtensibleBody(2, 44100, 32, 3)), ChunkLe("data", floatData)})),
       true, WavFormatKind::ExtensibleFloat, 2, 32, 8, 32, 0,
       [floatExpected](const Bytes& out, const Bytes&) { SameAs(floatExpected, out); }},
      {"extensibleOtherGuid", Riff(Concat({ChunkLe("fmt ", ExtensibleBody(2, 8000, 16, 2)), ChunkLe("data", d16)})),
       false, WavFormatKind::None, 2, 16, 4, 0, 1000, nullptr},
      {"mpegInRiff", Riff(Concat({ChunkLe("fmt ", FmtBody(0x55, 2, 44100, 1, 0)), ChunkLe("data", d16)})), false,
       WavFormatKind::None, 2, 16, 4, 0, 1000, nullptr},
      {"imaNot4Bit",
       Riff(Concat({ChunkLe("fmt ", FmtBody(0x11, 1, 8000, 256, 3, {2, 0, 0xF9, 0x01})), ChunkLe("data", d16)})), false,
       WavFormatKind::ImaAdpcm, 1, 16, 2, 0, 1000, nullptr},
      {"noDataChunkReadsFromStart", Riff(ChunkLe("fmt ", FmtBody(1, 1, 8000, 2, 16))), true, WavFormatKind::Pcm, 1, 16,
       2, 0, 1000, [](const Bytes& out, const Bytes& file) { SameAs(file, out); }},
      {"imaMono256", ImaWav(1, 256, Concat({ImaBlock(1, 256, -1234, 20), ImaBlock(1, 256, 77, 0)})), true,
       WavFormatKind::ImaAdpcm, 1, 16, 2, 0, 1000,
       [](const Bytes& out, const Bytes&) {
         const auto s = AsInt16(out);
         // Two blocks of 505 samples. The assertion must come before the indexing, since it leaves
         // the lambda when the output is too short for s[505].
         ASSERT_EQ(s.size(), 2u * 505);
         EXPECT_EQ(s[0], -1234);  // each block starts with its header predictor
         EXPECT_EQ(s[505], 77);
       }},
      {"imaStereo2048", ImaWav(2, 2048, imaStereo), true, WavFormatKind::ImaAdpcm, 2, 16, 4, 0, 1000,
       [](const Bytes& out, const Bytes&) {
         const auto s = AsInt16(out);
         ASSERT_EQ(s.size(), 2u * 2041);
         EXPECT_EQ(s[0], 100);
         EXPECT_EQ(s[1], 101);
       }},
      {"msMono256", MsWav(1, 256, 500, MsBlock(1, 256, 1)), true, WavFormatKind::MsAdpcm, 1, 16, 2, 0, 1000,
       [](const Bytes& out, const Bytes&) {
         const auto s = AsInt16(out);
         ASSERT_EQ(s.size(), 500u);
         EXPECT_EQ(s[0], 900);  // sample 2 first, then sample 1
         EXPECT_EQ(s[1], 1000);
       }},
      {"msStereo512", MsWav(2, 512, 500, Concat({MsBlock(2, 512, 0), MsBlock(2, 512, 6)})), true,
       WavFormatKind::MsAdpcm, 2, 16, 4, 0, 1000,
       [](const Bytes& out, const Bytes&) {
         const auto s = AsInt16(out);
         // Two channels, two blocks, 500 frames each. The output is interleaved, so the first four
         // values are sample 2 of both channels, then sample 1 of both.
         ASSERT_EQ(s.size(), 2u * 2 * 500);
         EXPECT_EQ((std::vector<int16_t>{s[0], s[1], s[2], s[3]}), (std::vector<int16_t>{900, 900, 1000, 1000}));
       }},
  };
}

class WavCaseTest : public ::testing::TestWithParam<WavCase> {};

// The getters are checked before the validity assertion, so refused files have their header values
// tested too and a wrong one is still reported when validity is also wrong.
TEST_P(WavCaseTest, HeaderAndOutput) {
  const WavCase& c = GetParam();
  streams::MemoryStream input(c.file.data(), c.file.size());
  WavStream stream;
  stream.SetInputStream(&input);
  stream.LockedStart();
  EXPECT_EQ(stream.GetChannels(), c.channels);
  EXPECT_EQ(stream.GetBitsPerSample(), c.bits);
  EXPECT_EQ(stream.FormatKind(), c.kind);
  EXPECT_EQ(stream.BlockAlign(), c.blockAlign);
  EXPECT_EQ(stream.TotalBytes(), c.totalBytes);
  EXPECT_EQ(stream.GetDurationMs(), c.durationMs);
  ASSERT_EQ(stream.IsValid(), c.valid);
  if (c.checkOutput) c.checkOutput(DrainStream(stream), c.file);
}

// The row's name becomes part of the test name, so it must be unique and made of characters that
// GoogleTest accepts there, with no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Files, WavCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A started stream with its input, for the seek cases.
struct Opened {
  explicit Opened(Bytes bytes) : file(std::move(bytes)), input(file.data(), file.size()) {
    stream.SetInputStream(&input);
    stream.LockedStart();
  }
  // Members are built in this order: input takes its pointer from file, so file must come first.
  // They are destroyed in reverse, so the stream goes before the input it was given.
  Bytes file;
  streams::MemoryStream input;
  WavStream stream;
};

TEST(WavSeek, PcmByFrameAndAdpcmByBlock) {
  const Bytes data = Ramp(4000);
  Opened pcm(PcmWav(2, 8000, 16, data));
  // PCM seeks to the exact frame: 100 frames of 4 bytes skip 400 bytes.
  ASSERT_TRUE(pcm.stream.Seek(100));
  EXPECT_EQ(DrainStream(pcm.stream), Bytes(data.begin() + 400, data.end()));

  const Bytes blocks = Concat({ImaBlock(1, 256, 5, 0), ImaBlock(1, 256, 555, 0), ImaBlock(1, 256, 5555, 0)});
  Opened ima(ImaWav(1, 256, blocks));
  // ADPCM seeks to the start of the block that holds the frame: 522 / 505 is block 1, so two of
  // the three blocks remain. The predictors differ per block, and a first sample of 555 proves
  // which one was reached.
  ASSERT_TRUE(ima.stream.Seek(505 + 17));  // a frame inside the second block
  const auto s = AsInt16(DrainStream(ima.stream));
  ASSERT_EQ(s.size(), 2u * 505);
  EXPECT_EQ(s[0], 555);

  Opened ms(MsWav(1, 256, 500, Concat({MsBlock(1, 256, 0), MsBlock(1, 256, 0)})));
  // Frame 999 is the last of the second block, 999 / 500 = 1, so that whole block is handed out
  // again.
  ASSERT_TRUE(ms.stream.Seek(999));
  EXPECT_EQ(DrainStream(ms.stream).size(), 2u * 500);

  Opened flt(Riff(Concat({ChunkLe("fmt ", FmtBody(3, 1, 8000, 4, 32)), ChunkLe("data", Floats({0.5f}))})));
  // Float streams refuse to seek, even to frame 0.
  EXPECT_FALSE(flt.stream.Seek(0));
}

TEST(WavFloat, ReadsOfA2048BytePiece) {
  // 2048 bytes of doubles become 1024 bytes of 32-bit integers per read.
  Bytes data(4096, 0);
  Opened f(Riff(Concat({ChunkLe("fmt ", FmtBody(3, 2, 44100, 16, 64)), ChunkLe("data", data)})));
  uint8_t out[4096];
  // The buffer has room for 4096 bytes, so the limit on the result comes from the piece size and
  // not from the caller.
  EXPECT_EQ(f.stream.ReadChunk(out, sizeof out), 1024u);
  // The total is already in converted bytes: 4096 bytes hold 512 doubles, which become 512
  // integers of 4 bytes.
  EXPECT_EQ(f.stream.TotalBytes(), 2048);
}

}  // namespace
