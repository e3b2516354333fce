// Damaged and hostile files: every one gives a refusal (valid 0) or a clean,
// early end of the data - no crash, no hang, no read outside a buffer (the
// sanitizer build runs this too), and no allocation sized by a file's fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "streams/aiff_stream.h"
#include "streams/byte_stream.h"
#include "streams/wav_stream.h"
#include "tests/streams/stream_files.h"

// Records the largest single allocation while a stream runs.
namespace {
// The replaced operator new below serves the whole test program, so recording is switched on only
// while RunStream drives a stream. Both variables are atomic because an allocation may come from
// another thread.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

// Replaces the global allocator, which is why it stands outside the unnamed namespace. The default
// array and nothrow forms forward here, so a vector's buffer and a new[] are seen alike.
void* operator new(size_t bytes) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends once this size is
    // stored or another thread has recorded one at least as large.
    while (bytes > seen && !g_largestAllocation.compare_exchange_weak(seen, bytes)) {}
  }
  // malloc(0) may return null, which would be taken for exhausted memory; asking for one byte
  // keeps a zero-sized new valid.
  if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms must be replaced together with new: memory from malloc has to go back through
// free, whichever form the compiler picks.
void operator delete(void* p) noexcept { std::free(p); }  // NOLINT: pairs with the malloc above
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace streams_test;

// No allocation while a stream parses and decodes may come near a size field's reach.
constexpr size_t kAllocationCap = 64 * 1024;

enum class Format { Wav, Aiff };

struct Outcome {
  bool valid = false;
  Bytes output;
  bool ended = false;
};

// Runs one file through a new stream: start, query, read to the end, and only then ask for the
// verdict. The stream object, the input and the output buffer exist before tracking starts, so the
// cap measures only what the stream allocates while working.
Outcome RunStream(Format format, const Bytes& file) {
  std::unique_ptr<streams::AudioStream> stream;
  if (format == Format::Wav) stream = std::make_unique<streams::WavStream>();
  else stream = std::make_unique<streams::AiffStream>();
  streams::MemoryStream input(file.data(), file.size());
  Outcome o;
  // Bounds the loop so that a stream that never reports its end fails the test instead of hanging
  // it. Four is about the growth from 4-bit samples to 16-bit ones, and the 8 spare pieces cover
  // small files: 144 bytes give 8 + 576 / 2048 = 8 pieces.
  const size_t maxPieces = 8 + file.size() * 4 / 2048;
  // Without this, growth of the output would be recorded as the stream's own. A file of 5000 empty
  // chunks reserves about 176 KB here, well over the cap.
  o.output.reserve(maxPieces * 2048);  // the test's own memory, before tracking starts
  g_largestAllocation = 0;
  g_tracking = true;
  stream->SetInputStream(&input);
  stream->LockedStart();
  // The results are dropped on purpose. The calls are made because a length or duration worked out
  // from zero channels, bits or block size could divide by zero.
  stream->GetChannels();
  stream->GetBitsPerSample();
  stream->GetSampleRate();
  stream->GetDurationMs();
  stream->GetLengthFrames();
  stream->CalcDurationMs();
  {
    // Read before the verdict, as a careless caller might: a refused file
    // must hand out nothing rather than fault.
    uint8_t block[2048];
    for (size_t pieces = 0; !o.ended && pieces < maxPieces; ++pieces) {
      const uint32_t n = stream->ReadBytes(block, sizeof block, o.ended);
      o.output.insert(o.output.end(), block, block + n);
    }
  }
  o.valid = stream->IsValid();
  // Tracking stops before the check, as a failing EXPECT allocates memory for its message.
  g_tracking = false;
  EXPECT_LT(g_largestAllocation.load(), kAllocationCap);
  return o;
}

Bytes FmtChunk(uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits, const Bytes& extra = {}) {
  return ChunkLe("fmt ", FmtBody(tag, channels, 22050, align, bits, extra));
}
// A 256-byte mono block has a 4-byte header holding one sample, then 252 bytes of two samples
// each: 1 + 504 = 505, stored low byte first as F9 01. The leading 2 is the size of the extra
// field.
Bytes ImaExtra() { return {2, 0, 0xF9, 0x01}; }  // 505 samples per block
// The declared count and the pairs really written are separate, so a header can lie: (500, 7, 2)
// declares 7 pairs, while its size field says 12 bytes, which is 4 plus two pairs of 4.
Bytes MsExtra(uint16_t samplesPerBlock, uint16_t count, size_t pairsPresent) {
  Bytes e;
  PutLe(e, 4 + 4 * pairsPresent, 2);
  PutLe(e, samplesPerBlock, 2);
  PutLe(e, count, 2);
  for (size_t i = 0; i < pairsPresent; ++i) PutLe(e, 0x00000100, 4);  // pairs of (256, 0)
  return e;
}
// Overwrites the header bytes that steer the decoder: the first is the predictor index of an MS
// block, the third the step index of an IMA block. Needs at least one byte.
Bytes Block(size_t bytes, uint8_t first, uint8_t third) {
  Bytes b = Ramp(bytes, 11);
  b[0] = first;
  if (bytes > 2) b[2] = third;
  return b;
}

// A refused file must give no output at all, so outputBytes is compared only for accepted ones.
struct HostileCase {
  const char* name;
  Format format;
  Bytes file;
  bool valid;
  long outputBytes;  // -1: any clean end
};

// A negative formSize writes the true size, 4 bytes for "AIFF" plus the chunks. The parameter is
// 64 bits wide so that 0xFFFFFFFF stays distinct from -1.
Bytes AiffFile(const Bytes& chunks, int64_t formSize = -1) {
  Bytes b;
  PutId(b, "FORM");
  PutBe(b, formSize >= 0 ? static_cast<uint64_t>(formSize) : 4 + chunks.size(), 4);
  PutId(b, "AIFF");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
Bytes Comm(uint16_t channels) {
  Bytes b;
  PutBe(b, channels, 2);
  // The frame count stays 100 whatever sound data follows. With two channels that claims 400
  // bytes, yet the damaged files carry 100.
  PutBe(b, 100, 4);
  PutBe(b, 16, 2);
  // The rate is an 80-bit extended float: exponent 0x400E less the bias 16383 is 15, which makes
  // the leading mantissa bits 0xAC44 read as 44100.
  const Bytes rate = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), rate.begin(), rate.end());
  return ChunkBe("COMM", b);
}

// Expected sizes follow from the block layouts. In msBlockShorterThanSamples a 20-byte block has a
// 7-byte header holding 2 samples and 13 bytes holding 26 more, so 28 samples or 56 bytes, not the
// declared 500. floatManyChannels gives 0 because its 100 bytes don't fill one 1200-byte frame.
std::vector<HostileCase> Cases() {
  // Rows that expect 100 bytes must deliver exactly this data, however large the size fields
  // around it claim to be.
  const Bytes pcm = Ramp(100);
  Bytes tinyChunks;
  for (int i = 0; i < 5000; ++i) tinyChunks = Concat({tinyChunks, ChunkLe("junk", {})});
  Bytes tinyAiffChunks;
  for (int i = 0; i < 5000; ++i) tinyAiffChunks = Concat({tinyAiffChunks, ChunkBe("junk", {})});
  // The LIST size reaches over the data chunk, so the search can't find it. The expected output is
  // then as long as the whole file, headers included: 12 + 24 + 8 + 108 = 152 bytes.
  const Bytes noData = Riff(Concat({FmtChunk(1, 1, 2, 16), ChunkLe("LIST", {}, 0xFFFFFFFF), ChunkLe("data", pcm)}));
  const Bytes manyChunks = Riff(Concat({FmtChunk(1, 1, 2, 16), tinyChunks, ChunkLe("data", pcm)}));
  // clang-format off
  return {
      {"riffSizeMax", Format::Wav, Riff(Concat({FmtChunk(1, 1, 2, 16), ChunkLe("data", pcm)}), 0xFFFFFFFF), true, 100},
      {"dataSizeMax", Format::Wav, Riff(Concat({FmtChunk(1, 1, 2, 16), ChunkLe("data", pcm, 0xFFFFFFFF)})), true, 100},
      {"dataBeyondEnd", Format::Wav, Riff(Concat({FmtChunk(1, 2, 4, 16), ChunkLe("data", pcm, 100000)})), true, 100},
      {"fmtSizeMax", Format::Wav, Riff(ChunkLe("fmt ", FmtBody(1, 1, 8000, 2, 16), 0xFFFFFFFF)), false, 0},
      {"fmtShort", Format::Wav, Riff(Concat({ChunkLe("fmt ", Bytes(10, 1)), ChunkLe("data", pcm)})), false, 0},
      {"skippedChunkSizeMax", Format::Wav, noData, true, static_cast<long>(noData.size())},
      {"manyTinyChunks", Format::Wav, manyChunks, true, static_cast<long>(manyChunks.size())},
      {"zeroChannelsPcm", Format::Wav, Riff(Concat({FmtChunk(1, 0, 2, 16), ChunkLe("data", pcm)})), false, 0},
      {"zeroBitsPcm", Format::Wav, Riff(Concat({FmtChunk(1, 2, 2, 0), ChunkLe("data", pcm)})), false, 0},
      {"zeroChannelsFloat", Format::Wav, Riff(Concat({FmtChunk(3, 0, 8, 32), ChunkLe("data", pcm)})), false, 0},
      {"zeroChannelsIma", Format::Wav, Riff(Concat({FmtChunk(0x11, 0, 256, 4, ImaExtra()), ChunkLe("data", pcm)})), false, 0},
      {"zeroChannelsMs", Format::Wav, Riff(Concat({FmtChunk(2, 0, 256, 4, MsExtra(500, 1, 1)), ChunkLe("data", pcm)})), false, 0},
      {"blockAlignZeroPcm", Format::Wav, Riff(Concat({FmtChunk(1, 2, 0, 16), ChunkLe("data", pcm)})), true, 100},
      {"blockAlignZeroIma", Format::Wav, Riff(Concat({FmtChunk(0x11, 1, 0, 4, ImaExtra()), ChunkLe("data", pcm)})), false, 0},
      {"blockAlignZeroMs", Format::Wav, Riff(Concat({FmtChunk(2, 1, 0, 4, MsExtra(500, 1, 1)), ChunkLe("data", pcm)})), false, 0},
      {"imaThreeChannels", Format::Wav, Riff(Concat({FmtChunk(0x11, 3, 256, 4, ImaExtra()), ChunkLe("data", pcm)})), false, 0},
      {"imaBlockBeyondBuffer", Format::Wav, Riff(Concat({FmtChunk(0x11, 1, 60000, 4, ImaExtra()), ChunkLe("data", pcm)})), false, 0},
      {"msSamplesBeyondBuffer", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(60000, 1, 1)), ChunkLe("data", pcm)})), false, 0},
      {"msTooManyPairs", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(500, 33, 33)), ChunkLe("data", pcm)})), false, 0},
      {"msPairCountMax", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(500, 0xFFFF, 2)), ChunkLe("data", pcm)})), false, 0},
      {"msPairsBeyondBody", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(500, 7, 2)), ChunkLe("data", pcm)})), false, 0},
      // Damaged block headers decode on with a clamped value rather than end the track.
      {"imaStepIndexBeyondTable", Format::Wav, Riff(Concat({FmtChunk(0x11, 1, 256, 4, ImaExtra()), ChunkLe("data", Block(256, 0, 200))})), true, 1010},
      {"msPredictorBeyondTable", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(500, 2, 2)), ChunkLe("data", Block(256, 200, 0))})), true, 1000},
      {"msBlockShorterThanSamples", Format::Wav, Riff(Concat({FmtChunk(2, 1, 20, 4, MsExtra(500, 1, 1)), ChunkLe("data", Block(20, 0, 0))})), true, 2 * (2 + 26)},
      {"floatManyChannels", Format::Wav, Riff(Concat({FmtChunk(3, 300, 1200, 32), ChunkLe("data", pcm)})), true, 0},
      {"pcmHugeFrame", Format::Wav, Riff(Concat({FmtChunk(1, 0xFFFF, 0xFFFF, 0xFFFF), ChunkLe("data", pcm)})), true, 100},
      {"aiffFormSizeMax", Format::Aiff, AiffFile(Concat({Comm(2), ChunkBe("SSND", Concat({Bytes(8, 0), pcm}))}), 0xFFFFFFFF), true, 100},
      {"aiffChunkSizeWraps", Format::Aiff, AiffFile(Concat({Comm(2), ChunkBe("MARK", {}, 0xFFFFFFF8), ChunkBe("SSND", Concat({Bytes(8, 0), pcm}))})), true, 0},
      {"aiffSsndShorterThanHeader", Format::Aiff, AiffFile(Concat({Comm(2), ChunkBe("SSND", Bytes(4, 0))})), true, 0},
      {"aiffSsndBeyondEnd", Format::Aiff, AiffFile(Concat({Comm(2), ChunkBe("SSND", Concat({Bytes(8, 0), pcm}), 0xFFFFFFFF)})), true, 100},
      {"aiffCommTruncated", Format::Aiff, AiffFile(ChunkBe("COMM", Bytes(6, 1), 18)), true, 0},
      {"aiffZeroChannels", Format::Aiff, AiffFile(Concat({Comm(0), ChunkBe("SSND", Concat({Bytes(8, 0), pcm}))})), true, 100},
      {"aiffManyTinyChunks", Format::Aiff, AiffFile(Concat({Comm(2), tinyAiffChunks, ChunkBe("SSND", Concat({Bytes(8, 0), pcm}))})), true, 0},
  };
  // clang-format on
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

// The end must be reported for refused files too, so that check comes before the early return.
TEST_P(HostileFile, RefusedOrEndsCleanly) {
  const HostileCase& c = GetParam();
  const Outcome o = RunStream(c.format, c.file);
  EXPECT_EQ(o.valid, c.valid);
  EXPECT_TRUE(o.ended);
  if (!o.valid) {
    EXPECT_TRUE(o.output.empty());
    return;
  }
  if (c.outputBytes >= 0) {
    EXPECT_EQ(static_cast<long>(o.output.size()), c.outputBytes);
  }
}

// gtest builds test names from these strings, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Every cut of a good file: a refusal, or output that is a prefix of the
// whole file's output once the header is complete.
struct GoodFile {
  const char* name;
  Format format;
  Bytes file;
  // Must not lie before the first sound byte. For PCM that is 12 + 24 + 8 = 44, the IMA extra
  // field makes it 48, and AIFF has 12 + 26 + 16 = 54.
  size_t headerBytes;  // cuts from here on keep the header
};

std::vector<GoodFile> GoodFiles() {
  // 1200 bytes are whole frames in both stereo layouts: 300 at 16 bits and 200 at 24 bits.
  const Bytes data = Ramp(1200);
  const Bytes floats = Ramp(1024);
  Bytes imaStereo = Block(512, 0, 10);
  // A stereo IMA block has a 4-byte header per channel, so byte 6 is the second channel's step
  // index. It is set to a value within the 89-entry table.
  imaStereo[6] = 30;
  Bytes aiff = AiffFile(Concat({Comm(2), ChunkBe("SSND", Concat({Bytes(8, 0), data}))}));
  // clang-format off
  return {
      {"pcm16", Format::Wav, PcmWav(2, 8000, 16, data), 44},
      {"pcm24", Format::Wav, PcmWav(2, 8000, 24, data), 44},
      {"float32", Format::Wav, Riff(Concat({FmtChunk(3, 2, 8, 32), ChunkLe("data", floats)})), 44},
      {"float64", Format::Wav, Riff(Concat({FmtChunk(3, 1, 8, 64), ChunkLe("data", floats)})), 44},
      {"imaMono", Format::Wav, Riff(Concat({FmtChunk(0x11, 1, 256, 4, ImaExtra()), ChunkLe("data", Concat({Block(256, 0, 5), Block(256, 0, 40)}))})), 48},
      {"imaStereo", Format::Wav, Riff(Concat({FmtChunk(0x11, 2, 512, 4, {2, 0, 0xF9, 0x01}), ChunkLe("data", imaStereo)})), 48},
      {"msMono", Format::Wav, Riff(Concat({FmtChunk(2, 1, 256, 4, MsExtra(500, 1, 1)), ChunkLe("data", Concat({Block(256, 0, 0), Block(256, 0, 0)}))})), 58},
      {"msStereo", Format::Wav, Riff(Concat({FmtChunk(2, 2, 512, 4, MsExtra(500, 1, 1)), ChunkLe("data", Block(512, 0, 0))})), 58},
      {"aiff", Format::Aiff, aiff, 54},
  };
  // clang-format on
}

class TruncatedFile : public ::testing::TestWithParam<GoodFile> {};

TEST_P(TruncatedFile, EveryCutEndsCleanly) {
  const GoodFile& g = GetParam();
  const Outcome whole = RunStream(g.format, g.file);
  // A refused or empty whole file would leave nothing to compare the cuts with, so the test stops
  // here.
  ASSERT_TRUE(whole.valid);
  ASSERT_FALSE(whole.output.empty());
  for (size_t cut = 0; cut < g.file.size(); ++cut) {
    // A copy of exactly the cut length lets the sanitizer catch a read past the cut; a shorter
    // view of the full file would hide it.
    const Bytes part(g.file.begin(), g.file.begin() + static_cast<long>(cut));
    const Outcome o = RunStream(g.format, part);
    if (!o.valid) continue;
    ASSERT_TRUE(o.ended) << "cut " << cut;
    // A shorter cut may lose the data chunk's header, and an accepted WAV without one can give its
    // raw bytes from the start, which are no prefix of the real output.
    if (cut >= g.headerBytes) {
      // Has to come before the comparison, since std::equal reads as many bytes from the whole
      // output as the cut one holds.
      ASSERT_LE(o.output.size(), whole.output.size()) << "cut " << cut;
      ASSERT_TRUE(std::equal(o.output.begin(), o.output.end(), whole.output.begin())) << "cut " << cut;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TruncatedFile, ::testing::ValuesIn(GoodFiles()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
