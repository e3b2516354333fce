/*
 * Writes a stereo WAV file through WriteStereoWav, reads it back as raw bytes and compares it with
 * StereoWavHeader and the source samples; a path that cannot be created must give false.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/audio_sink.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The whole file in one pass: the header, then every sample little-endian,
// the extremes and an odd count included.
TEST(WriteStereoWav, WritesTheHeaderAndEverySampleLittleEndian) {
  std::mt19937 random(7);
  // The count is in samples, not frames: 20003 samples make 40006 data bytes and, with the 44-byte
  // header, a file of 40050.
  std::vector<int16_t> pcm(2 * 10001 + 1);
  for (int16_t& s : pcm) s = static_cast<int16_t>(random());
  pcm[0] = -32768;
  pcm[1] = 32767;
  const std::string path = testing::TempDir() + "wav_file_" + std::to_string(getpid()) + ".wav";
  ASSERT_TRUE(platform::WriteStereoWav(path, pcm.data(), pcm.size(), 48000));
  const std::vector<uint8_t> bytes = ReadAll(path);
  // Removed before the assertions below, which return early on failure and would leave the file
  // behind.
  std::remove(path.c_str());
  const std::array<uint8_t, 44> header = platform::StereoWavHeader(48000, static_cast<uint32_t>(pcm.size() * 2));
  ASSERT_EQ(bytes.size(), header.size() + pcm.size() * 2);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Taken as unsigned so the shift yields the plain high byte: -32768 becomes 0x8000, stored as
    // 00 then 80.
    const uint16_t v = static_cast<uint16_t>(pcm[i]);
    ASSERT_EQ(bytes[44 + 2 * i], v & 0xFF) << i;
    ASSERT_EQ(bytes[45 + 2 * i], v >> 8) << i;
  }
}

TEST(WriteStereoWav, RefusesAPathThatCannotBeCreated) {
  const int16_t pcm[2] = {1, 2};
  EXPECT_FALSE(platform::WriteStereoWav(testing::TempDir() + "no_such_folder_here/x.wav", pcm, 2, 44100));
}

}  // namespace
