// AIFF chunk walk, the 80-bit rate, and pair-swapped hand-out.
#include "streams/aiff_stream.h"

#include <gtest/gtest.h>

#include "streams/byte_stream.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;
using streams::AiffStream;

// Sign and exponent take two bytes, biased by 16383, then a 64-bit mantissa with an explicit
// leading one. 0x400E gives exponent 15, so the top 16 mantissa bits, 0xAC44, are the integer
// 44100 itself.
const Bytes kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
// Exponent 14 halves the top mantissa word: 0xFA00 is 64000, giving 32000.
const Bytes kRate32000 = {0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};

// The fixed fields take 2 + 4 + 2 + 10 = 18 bytes; extra carries the compression id that an AIFC
// file appends.
Bytes CommBody(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate, const Bytes& extra = {}) {
  Bytes b;
  PutBe(b, channels, 2);
  PutBe(b, frames, 4);
  PutBe(b, bits, 2);
  b.insert(b.end(), rate.begin(), rate.end());
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}
Bytes SsndBody(const Bytes& samples) {
  Bytes b(8, 0);  // offset and block size
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}
// The size field counts the four type bytes as well as the chunks, but not the eight bytes before
// the type. A negative sizeOverride selects this computed size.
Bytes Form(const char* type, const Bytes& chunks, int64_t sizeOverride = -1) {
  Bytes b;
  PutId(b, "FORM");
  PutBe(b, sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : 4 + chunks.size(), 4);
  PutId(b, type);
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
// Turns big-endian 16-bit samples into the little-endian order the stream hands out; an odd last
// byte would stay where it is.
Bytes Swapped(Bytes b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

struct AiffCase {
  const char* name;
  Bytes file;
  // Invalid is expected only for compressed AIFC; a file that is no FORM, or has no SSND chunk,
  // counts as valid but yields no data.
  bool valid;
  uint16_t channels;
  uint32_t sampleRate;  // after Start (0 becomes 44100)
  uint16_t bits;
  uint32_t durationMs;
  // File offset of the first sample byte, or 0 when no SSND chunk was found.
  uint32_t dataStart;
  Bytes output;
};

// The usual data start of 54 is the 12-byte FORM header, 26 bytes of COMM chunk, the 8-byte SSND
// chunk header and its 8 bytes of offset and block size. Skipped chunks add their own length, and
// the six extra AIFC bytes make it 60.
std::vector<AiffCase> Cases() {
  const Bytes samples = Ramp(5000);
  // 1250 frames of 4 bytes match the 5000 sample bytes, and 1250 * 1000 / 44100 truncates to 28
  // ms. The duration follows this frame count and not the data: the first row holds only four
  // sample bytes and still expects 28.
  const Bytes comm = ChunkBe("COMM", CommBody(2, 1250, 16, kRate44100));
  // clang-format off
  return {
      {"commThenSsnd", Form("AIFF", Concat({comm, ChunkBe("SSND", SsndBody({0x12, 0x34, 0x56, 0x78}))})), true, 2,
       44100, 16, 28, 54, {0x34, 0x12, 0x78, 0x56}},
      {"markAndId3Skipped",
       Form("AIFF", Concat({comm, ChunkBe("MARK", Ramp(22)), ChunkBe("ID3 ", Ramp(300)), ChunkBe("SSND", SsndBody(samples))})),
       true, 2, 44100, 16, 28, 54 + 30 + 308, Swapped(samples)},
      // A writer pads an odd chunk with a zero byte; one that does not is read as it stands.
      {"paddedOddChunkSkipped",
       Form("AIFF", Concat({comm, ChunkBe("NAME", Ramp(7)), Bytes{0}, ChunkBe("SSND", SsndBody(samples))})),
       true, 2, 44100, 16, 28, 54 + 16, Swapped(samples)},
      {"unpaddedOddChunkAsItStands",
       Form("AIFF", Concat({comm, ChunkBe("NAME", Ramp(7)), ChunkBe("SSND", SsndBody(samples))})),
       true, 2, 44100, 16, 28, 54 + 15, Swapped(samples)},
      {"rate32000", Form("AIFF", Concat({ChunkBe("COMM", CommBody(1, 32000, 16, kRate32000)), ChunkBe("SSND", SsndBody(samples))})),
       true, 1, 32000, 16, 1000, 54, Swapped(samples)},
      {"fiveMinutes", Form("AIFF", ChunkBe("COMM", CommBody(2, 13230000, 16, kRate44100))), true, 2, 44100, 16,
       300000, 0, {}},
      {"eightBitSwappedAsSixteen", Form("AIFF", Concat({ChunkBe("COMM", CommBody(1, 4, 8, kRate44100)), ChunkBe("SSND", SsndBody({1, 2, 3, 4}))})),
       true, 1, 44100, 8, 0, 54, {2, 1, 4, 3}},
      {"notForm", Concat({Bytes{'R', 'I', 'F', 'F'}, Ramp(100)}), true, 0, 44100, 16, 1000, 0, {}},
      {"noSsnd", Form("AIFF", comm), true, 2, 44100, 16, 28, 0, {}},
      {"aifcUncompressed",
       Form("AIFC", Concat({ChunkBe("COMM", CommBody(2, 1250, 16, kRate44100, {'N', 'O', 'N', 'E', 0, 0})),
                            ChunkBe("SSND", SsndBody(samples))})),
       true, 2, 44100, 16, 28, 60, Swapped(samples)},
      {"aifcCompressedRefused",
       Form("AIFC", Concat({ChunkBe("COMM", CommBody(2, 1250, 16, kRate44100, {'i', 'm', 'a', '4', 0, 0})),
                            ChunkBe("SSND", SsndBody(samples))})),
       false, 2, 44100, 16, 28, 60, {}},
  };
  // clang-format on
}

class AiffCaseTest : public ::testing::TestWithParam<AiffCase> {};

TEST_P(AiffCaseTest, HeaderAndOutput) {
  const AiffCase& c = GetParam();
  // Declared before the stream, so it is destroyed after the stream that holds a pointer to it.
  streams::MemoryStream input(c.file.data(), c.file.size());
  AiffStream stream;
  stream.SetInputStream(&input);
  stream.LockedStart();
  EXPECT_EQ(stream.GetChannels(), c.channels);
  EXPECT_EQ(stream.GetSampleRate(), c.sampleRate);
  EXPECT_EQ(stream.GetBitsPerSample(), c.bits);
  EXPECT_EQ(stream.GetDurationMs(), c.durationMs);
  EXPECT_EQ(stream.DataStart(), c.dataStart);
  EXPECT_EQ(stream.BlockAlign(), c.channels * c.bits / 8);
  // Checked after the header fields so that the refused AIFC row still proves its header was
  // parsed.
  ASSERT_EQ(stream.IsValid(), c.valid);
  if (c.valid) {
    EXPECT_EQ(DrainStream(stream), c.output);
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, AiffCaseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AiffRate, ExtendedNumbers) {
  struct Row {
    Bytes bytes;
    uint32_t rate;
  };
  // Rates the conversion cannot represent give 0 rather than a wrapped or clamped number. 96000
  // shows the exponent at work: 0x400F is 16, which doubles 0xBB80, or 48000.
  const Row rows[] = {
      {kRate44100, 44100},
      {kRate32000, 32000},
      {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000},
      {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
      {{0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 1},                       // 1.5 truncates
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},                                // zero
      {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},                       // infinite
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},                    // negative
      {{0x40, 0x3E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},  // beyond 32 bits
  };
  for (const Row& row : rows) EXPECT_EQ(AiffStream::ExtendedToRate(row.bytes.data()), row.rate);
}

}  // namespace
