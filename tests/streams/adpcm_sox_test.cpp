// ADPCM decoding checked sample for sample against an independent decoder:
// files encoded by Debian's sox, decoded by sox and by WavStream. The two
// differ only where our arithmetic differs on purpose, and each kind of
// difference is counted and explained:
//
// IMA: we clamp samples to -32767 where sox clamps to -32768 (the console's
//   PCM is symmetric). A block's first difference is such a clamp; the one
//   unit of offset it leaves then feeds forward through the predictor (the step
//   index depends on the codes only), so later samples of that block and
//   channel are ours = sox + 1 until a clamp at the top brings them together.
// MS ADPCM: we divide the prediction by 256 toward zero where sox shifts right
//   (rounding down). A block's first difference is at a negative prediction
//   sum that is not a multiple of 256, where ours is one above sox; from there
//   the difference feeds back through both history samples to the block's end
//   (the step size depends on the codes only, so it stays in step).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "streams/byte_stream.h"
#include "streams/wav_stream.h"
#include "tests/external_tools.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Loud material that drives the encoders into their limits: a full-scale
// square wave, a near-full-scale sweep and noise, one after the other.
Bytes SourcePcm(int channels, int rate, int seconds) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-32768, 32767);
  Bytes data;
  const int frames = rate * seconds;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int v;
      const int part = i * 3 / frames;
      if (part == 0) {
        v = ((i / (40 + 13 * c)) % 2) != 0 ? 32767 : -32768;
      } else if (part == 1) {
        const double t = static_cast<double>(i) / rate;
        v = static_cast<int>(32700 * std::sin(2 * M_PI * (50 + 4000 * t / seconds) * t * (1 + c)));
      } else {
        v = noise(random);
      }
      PutLe(data, static_cast<uint16_t>(v), 2);
    }
  }
  return PcmWav(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16, data);
}

struct AdpcmLayout {
  uint32_t dataOffset = 0;
  uint32_t dataSize = 0;
  uint16_t blockAlign = 0;
  uint16_t samplesPerBlock = 0;
  std::vector<std::pair<int16_t, int16_t>> coefs;
};

// Reads the layout an encoder chose from its file (chunks in plain order).
AdpcmLayout Layout(const Bytes& f) {
  AdpcmLayout l;
  for (size_t pos = 12; pos + 8 <= f.size();) {
    const uint32_t size = f[pos + 4] | (f[pos + 5] << 8) | (f[pos + 6] << 16) | (uint32_t{f[pos + 7]} << 24);
    const uint8_t* body = &f[pos + 8];
    if (std::memcmp(&f[pos], "fmt ", 4) == 0) {
      l.blockAlign = static_cast<uint16_t>(body[12] | (body[13] << 8));
      l.samplesPerBlock = static_cast<uint16_t>(body[18] | (body[19] << 8));
      if (size >= 22 && body[0] == 2) {
        const int count = body[20] | (body[21] << 8);
        for (int i = 0; i < count; ++i) {
          l.coefs.emplace_back(static_cast<int16_t>(body[22 + 4 * i] | (body[23 + 4 * i] << 8)),
                               static_cast<int16_t>(body[24 + 4 * i] | (body[25 + 4 * i] << 8)));
        }
      }
    }
    if (std::memcmp(&f[pos], "data", 4) == 0) {
      l.dataOffset = static_cast<uint32_t>(pos + 8);
      l.dataSize = size;
      break;
    }
    pos += 8 + size;
  }
  return l;
}

class SoxReference : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVREL_REQUIRE_TOOLS("sox");
    char pattern[] = "/tmp/adpcm-sox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Encodes the source with sox, then decodes it with sox and with WavStream.
  void Decode(int channels, const char* encoding, std::vector<int16_t>* ours, std::vector<int16_t>* sox,
              Bytes* encoded) {
    const std::string src = dir_ + "/src.wav", enc = dir_ + "/enc.wav", ref = dir_ + "/ref.raw";
    WriteFile(src, SourcePcm(channels, 22050, 3));
    const std::string encode = "sox -V1 -D " + src + " -e " + encoding + " " + enc;
    const std::string decode = "sox -V1 -D " + enc + " -t raw -e signed-integer -b 16 -L " + ref;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    *sox = AsInt16(ReadFile(ref));
    *encoded = ReadFile(enc);

    auto input = streams::FileStream::OpenHost(enc, streams::FileStream::kRead);
    streams::WavStream stream;
    stream.SetInputStream(input.get());
    stream.LockedStart();
    ASSERT_TRUE(stream.IsValid());
    ASSERT_EQ(stream.GetChannels(), channels);
    *ours = AsInt16(DrainStream(stream));
  }

  std::string dir_;
};

struct Differences {
  int blocksWithDifference = 0;  // each begun by the intended arithmetic
  int feedbackSamples = 0;       // later samples of those blocks
  int unexplained = 0;
};

class ImaVersusSox : public SoxReference, public ::testing::WithParamInterface<int> {};

TEST_P(ImaVersusSox, EqualExceptTheClamp) {
  const int channels = GetParam();
  std::vector<int16_t> ours, sox;
  Bytes encoded;
  ASSERT_NO_FATAL_FAILURE(Decode(channels, "ima-adpcm", &ours, &sox, &encoded));
  const AdpcmLayout layout = Layout(encoded);
  ASSERT_GT(layout.samplesPerBlock, 0);
  // Both decoders produce the same frame count.
  ASSERT_EQ(ours.size(), sox.size());

  Differences d;
  const size_t frames = ours.size() / channels;
  for (int c = 0; c < channels; ++c) {
    bool offset = false;  // inside a block after a clamp difference
    for (size_t f = 0; f < frames; ++f) {
      if (f % layout.samplesPerBlock == 0) offset = false;  // each block header resets the state
      const int a = ours[f * channels + c], b = sox[f * channels + c];
      if (a == b) {
        offset = false;
      } else if (!offset && a == -32767 && b == -32768) {
        ++d.blocksWithDifference;
        offset = true;
      } else if (offset && a == b + 1) {
        ++d.feedbackSamples;
      } else if (offset && a == -32767 && b == -32768) {
        // a clamp again while offset: the same kind, already counted for the block
      } else {
        ++d.unexplained;
      }
    }
  }
  std::printf("IMA %d ch: %zu frames, %d blocks begin differing at the clamp, %d samples carry its offset\n", channels,
              frames, d.blocksWithDifference, d.feedbackSamples);
  EXPECT_EQ(d.unexplained, 0);
  EXPECT_GT(d.blocksWithDifference, 0);  // the material does reach the negative rail
}

INSTANTIATE_TEST_SUITE_P(Channels, ImaVersusSox, ::testing::Values(1, 2));

class MsVersusSox : public SoxReference, public ::testing::WithParamInterface<int> {};

TEST_P(MsVersusSox, EqualExceptTheRounding) {
  const int channels = GetParam();
  std::vector<int16_t> ours, sox;
  Bytes encoded;
  ASSERT_NO_FATAL_FAILURE(Decode(channels, "ms-adpcm", &ours, &sox, &encoded));
  const AdpcmLayout layout = Layout(encoded);
  ASSERT_GT(layout.samplesPerBlock, 2);
  ASSERT_FALSE(layout.coefs.empty());
  ASSERT_EQ(ours.size(), sox.size());

  Differences d;
  const size_t frames = ours.size() / channels;
  for (int c = 0; c < channels; ++c) {
    bool diverged = false;
    std::pair<int16_t, int16_t> coef{0, 0};
    for (size_t f = 0; f < frames; ++f) {
      const size_t inBlock = f % layout.samplesPerBlock;
      if (inBlock == 0) {
        diverged = false;
        const size_t block = f / layout.samplesPerBlock;
        const uint8_t predictor = encoded[layout.dataOffset + block * layout.blockAlign + c];
        coef = layout.coefs[std::min<size_t>(predictor, layout.coefs.size() - 1)];
      }
      const int a = ours[f * channels + c], b = sox[f * channels + c];
      if (a == b) continue;
      if (diverged) {
        ++d.feedbackSamples;
        continue;
      }
      // First difference of the block: the history both decoders share.
      const int64_t sum = inBlock >= 2 ? int64_t{sox[(f - 1) * channels + c]} * coef.first +
                                             int64_t{sox[(f - 2) * channels + c]} * coef.second
                                       : 0;
      if (inBlock >= 2 && sum < 0 && sum % 256 != 0 && a == b + 1) {
        ++d.blocksWithDifference;
        diverged = true;
      } else {
        ++d.unexplained;
      }
    }
  }
  std::printf("MS ADPCM %d ch: %zu frames, %d blocks begin differing at the rounding, %d samples follow\n", channels,
              frames, d.blocksWithDifference, d.feedbackSamples);
  EXPECT_EQ(d.unexplained, 0);
  EXPECT_GT(d.blocksWithDifference, 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, MsVersusSox, ::testing::Values(1, 2));

}  // namespace
