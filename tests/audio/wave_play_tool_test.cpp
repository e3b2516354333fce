// tavrel-tool play and deck, run as a user would: a WAV file in, a WAV file out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/audio/tone.h"
#include "tests/audio/wave_signal.h"

namespace {

std::string Temp(const std::string& name) {
  return testing::TempDir() + "wave_play_" + std::to_string(getpid()) + "_" + name;
}

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A RIFF/WAVE file image; sizes as given, so they can lie.
std::vector<uint8_t> WavImage(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                              const std::vector<int16_t>& samples, uint32_t claimedDataBytes) {
  std::vector<uint8_t> b;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  Put(b, 36 + claimedDataBytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(b, 16, 4);
  Put(b, tag, 2);
  Put(b, channels, 2);
  Put(b, rate, 4);
  Put(b, rate * channels * bits / 8, 4);
  Put(b, channels * bits / 8, 2);
  Put(b, bits, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put(b, claimedDataBytes, 4);
  for (int16_t s : samples) Put(b, static_cast<uint16_t>(s), 2);
  return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Runs `tavrel-tool SUBCOMMAND ARGS`. Returns: its exit code.
int RunTool(const std::string& subcommand, const std::string& args) {
  const std::string command = std::string(TAVREL_TOOL) + " " + subcommand + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WavePlayTool, PlaysAMonoFileAtTheGivenRateAndVolume) {
  const std::vector<int16_t> stereo = test_signal::Tone(1000, 22050, 2, 22050, 16000);
  std::vector<int16_t> mono;
  for (size_t i = 0; i < stereo.size(); i += 2) mono.push_back(stereo[i]);
  const std::string in = Temp("mono.wav"), out = Temp("mono_out.wav");
  WriteFile(in, WavImage(1, 1, 22050, 16, mono, static_cast<uint32_t>(mono.size() * 2)));
  ASSERT_EQ(RunTool("play", in + " --rate 1.06 --volume 0.5 -o " + out), 0);
  std::vector<int16_t> pcm;
  int rate = 0;
  ASSERT_TRUE(wave_test::ReadStereoWav(out, &pcm, &rate));
  EXPECT_EQ(rate, 44100);
  const std::vector<double> left = wave_test::Channel(pcm, 0, 4410, 30000),
                            right = wave_test::Channel(pcm, 1, 4410, 30000);
  EXPECT_NEAR(wave_test::MeasureHz(left, rate), 1060, 1);
  EXPECT_NEAR(wave_test::Rms(left), 8000 / std::sqrt(2.0), 40);
  EXPECT_EQ(left, right);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

TEST(WavePlayTool, RefusesDamagedAndUnplayableFilesCleanly) {
  const std::vector<int16_t> some(1000, 100);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"empty", {}},
      {"not_riff", std::vector<uint8_t>(64, 'x')},
      {"three_channels", WavImage(1, 3, 44100, 16, some, 2000)},
      {"zero_rate", WavImage(1, 2, 0, 16, some, 2000)},
      {"eight_bit", WavImage(1, 2, 44100, 8, some, 2000)},
      {"float", WavImage(3, 2, 44100, 32, some, 2000)},
      {"cut_in_format", WavImage(1, 2, 44100, 16, {}, 0)},
  };
  cases[6].image.resize(30);
  for (const Case& c : cases) {
    const std::string in = Temp(std::string(c.name) + ".wav");
    WriteFile(in, c.image);
    EXPECT_EQ(RunTool("play", in + " -o " + Temp("refused_out.wav")), 1) << c.name;
    std::filesystem::remove(in);
  }
  EXPECT_EQ(RunTool("play", Temp("missing.wav") + " -o " + Temp("refused_out.wav")), 1);
  EXPECT_EQ(RunTool("play", Temp("missing.wav")), 2);  // no -o
  EXPECT_EQ(RunTool("play", Temp("missing.wav") + " --rate 40 -o x.wav"), 2);
}

TEST(WavePlayTool, ADataSizeBeyondTheFileIsCutToTheFile) {
  const std::vector<int16_t> stereo = test_signal::Tone(500, 44100, 2, 4410, 9000);
  const std::string in = Temp("liar.wav"), out = Temp("liar_out.wav");
  WriteFile(in, WavImage(1, 2, 44100, 16, stereo, 0xFFFFFFF0u));
  ASSERT_EQ(RunTool("play", in + " -o " + out), 0);
  std::vector<int16_t> pcm;
  int rate = 0;
  ASSERT_TRUE(wave_test::ReadStereoWav(out, &pcm, &rate));
  ASSERT_GE(pcm.size(), stereo.size());
  EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), pcm.begin()));
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

TEST(DeckTool, TimedActionsWorkTheDeck) {
  // A level rising with track time: a loop shows as the level falling back
  // once per loop.
  const std::vector<int16_t> stereo = test_signal::RisingTone(8, 44100);
  const std::string in = Temp("deck_in.wav"), out = Temp("deck_out.wav");
  WriteFile(in, WavImage(1, 2, 44100, 16, stereo, static_cast<uint32_t>(stereo.size() * 2)));
  // Twice as fast as real time: even a sanitizer build's deck keeps up, so the
  // output has no gaps of its own.
  ASSERT_EQ(RunTool("deck", in + " --seconds 3.5 --time-scale 2 --at 0 bpm 120 --at 500 autoloop 2 -o " + out), 0);
  std::vector<int16_t> pcm;
  int rate = 0;
  ASSERT_TRUE(wave_test::ReadStereoWav(out, &pcm, &rate));
  ASSERT_EQ(pcm.size(), 2u * 44100 * 7 / 2);
  const std::vector<double> level = test_signal::PeakPerPeriod(wave_test::Channel(pcm, 0));
  std::vector<size_t> drops;
  for (size_t k = 1; k < level.size(); ++k) {
    if (level[k] < level[k - 1] * 0.9) drops.push_back(k);
  }
  // Two beats at 120 BPM: the level falls back every 1000 ms (one block more,
  // as the loop ends at the first block past its end), at least twice in 3.5 s.
  ASSERT_GE(drops.size(), 2u);
  for (size_t i = 1; i < drops.size(); ++i) {
    EXPECT_NEAR((drops[i] - drops[i - 1]) * test_signal::kRisingPeriodFrames * 1000.0 / 44100, 1000, 12)
        << "loop " << i;
  }
  EXPECT_EQ(RunTool("deck", in + " --at 100 no-such-action -o " + out), 2);
  EXPECT_EQ(RunTool("deck", in + " --at 100 hotcue -o " + out), 2);  // the cue's number is missing
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
