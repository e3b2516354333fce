// A scripted set played as a user plays it: the real tavrel, headless, run by
// `tavrel-tool render` against surface-sim over a pseudo-terminal. The
// surface's log shows each frame the console sent, byte for byte and when;
// the recorded mix and the screenshots show what was heard and seen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/console_session.h"

namespace fs = std::filesystem;

namespace {

struct Line {
  long ms;
  std::string direction;  // "tx" (surface -> console) or "rx"
  std::string hex;        // "aa 12 00 ff"
  std::string label;
};

// The surface's frame lines: "[surface] [   1716.4] rx aa 12 00 ff  lamps A0: all dark" (whole ms kept).
std::vector<Line> SurfaceLines(const std::string& output) {
  const std::regex line(
      R"(\[surface\] \[\s*(\d+)(?:\.\d+)?\] (tx|rx) ([0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2})  (.*))");
  std::vector<Line> lines;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    lines.push_back({std::stol((*it)[1]), (*it)[2], (*it)[3], (*it)[4]});
  }
  return lines;
}

// The frames the console sent in answer to the control labelled `control`:
// the rx lines up to the next tx.
std::vector<Line> Answer(const std::vector<Line>& lines, const std::string& control) {
  std::vector<Line> answer;
  bool in = false;
  for (const Line& l : lines) {
    if (l.direction == "tx") {
      if (in) break;
      in = l.label == control;
    } else if (in) {
      answer.push_back(l);
    }
  }
  return answer;
}

std::vector<std::string> Hex(const std::vector<Line>& lines) {
  std::vector<std::string> hex;
  for (const Line& l : lines) hex.push_back(l.hex);
  return hex;
}

double Amplitude(const std::vector<int16_t>& left, size_t from, size_t to, double hz) {
  const double w = 2 * std::numbers::pi * hz / fixtures::kRate;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = left[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2, 0.0)) / static_cast<double>(to - from);
}

// The left channel of the 16-bit stereo WAV the file sink writes.
std::vector<int16_t> LeftChannel(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8));
  }
  return left;
}

constexpr const char* kSet =
    "wait 300\n"
    "button A list-switch\n"  // the browser, at the root
    "wait 400\n"
    "button A browser-open\n"  // Storage Card
    "wait 400\n"
    "button A browser-open\n"  // Music
    "wait 400\n"
    "button A load\n"  // a.wav into deck A
    "wait 800\n"
    "button A list-switch\n"
    "wait 300\n"
    "browse 1\n"
    "wait 100\n"
    "button B load\n"  // b.wav into deck B
    "wait 800\n"
    "button A play\n"
    "wait 100\n"
    "button B play\n"
    "wait 5000\n"
    "button A deck-screen\n"
    "wait 700\n"
    "button A list-switch\n"
    "wait 700\n"
    "button A waveform-screen\n"
    "wait 700\n"
    "button B power\n"
    "wait 700\n";

TEST(ConsoleRender, ATwoDeckSetThroughTheRealProgramFramesMixAndScreens) {
  const fs::path folder = fs::path(testing::TempDir()) / ("console_render_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "root" / "NandFlash");
  fs::create_directories(folder / "root" / "Storage Card" / "Music");
  fixtures::WriteWav((folder / "root/Storage Card/Music/a.wav").string(), 2, fixtures::kRate,
                     session::ToneTrack(220, 20));
  fixtures::WriteWav((folder / "root/Storage Card/Music/b.wav").string(), 2, fixtures::kRate,
                     session::ToneTrack(330, 20));
  std::ofstream(folder / "set.txt") << kSet;
  const fs::path mix = folder / "mix.wav", shots = folder / "shots";

  std::string output;
  std::FILE* pipe =
      popen((std::string(TAVREL_TOOL) + " render " + (folder / "set.txt").string() + " --root " +
             (folder / "root").string() + " -o " + mix.string() + " --screenshots " + shots.string() + " 2>&1")
                .c_str(),
            "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  ASSERT_NE(output.find("(the script ran to its end); tavrel exit 0"), std::string::npos) << output;
  const std::vector<Line> lines = SurfaceLines(output);

  // Loading into deck A: the half's bytes cleared, the new deck's lamps
  // (auto-play off on the RV720: single-track lit), the wheel's release.
  const std::vector<std::string> loadA = {"aa 12 00 ff", "aa 13 00 ff", "aa 14 00 ff", "aa 15 00 ff", "aa 16 00 ff",
                                          "aa 15 80 ff", "aa 16 00 ff", "aa 16 00 ff", "aa 15 80 ff", "aa 14 00 ff",
                                          "aa 14 00 ff", "aa 14 00 ff", "aa 16 00 ff", "aa 12 00 ff"};
  EXPECT_EQ(Hex(Answer(lines, "BUTTON_A load")), loadA) << output;
  std::vector<std::string> loadB = loadA;
  for (std::string& h : loadB) h[3] = '9';  // 0x12 -> 0x92 ...: the right half
  EXPECT_EQ(Hex(Answer(lines, "BUTTON_B load")), loadB) << output;
  // Play on both halves: cue and cue-play dark, play lit.
  const std::vector<std::string> playA = {"aa 12 00 ff", "aa 12 00 ff", "aa 12 08 ff"};
  EXPECT_EQ(Hex(Answer(lines, "BUTTON_A play")), playA) << output;
  // Power-off from the right half: ten dark bytes, then the closing frame about 100 ms later.
  const std::vector<Line> power = Answer(lines, "BUTTON_B power");
  ASSERT_EQ(power.size(), 11u) << output;
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(power[i].hex.substr(6), "00 ff") << i;
  EXPECT_EQ(power[10].hex, "aa a0 00 ff");
  // The surface's clock is when it read each frame; on a busy machine it may
  // read the dark bytes late, so the gap is taken from the first of them.
  EXPECT_GE(power[10].ms - power[0].ms, 80) << output;
  EXPECT_NE(output.find("the device would suspend now"), std::string::npos);

  // The mix: both tracks heard together while both played.
  const std::vector<int16_t> left = LeftChannel(mix);
  const size_t from = 5 * fixtures::kRate, to = 8 * fixtures::kRate;
  ASSERT_GT(left.size(), to);
  const double a = Amplitude(left, from, to, 220), b = Amplitude(left, from, to, 330);
  EXPECT_GT(a, 500);
  EXPECT_NEAR(b / a, 1.0, 0.05);
  EXPECT_LT(Amplitude(left, from, to, 275), 0.01 * a);

  // Each screen was shown: the splash, the browser, the waveform, the deck and the shutdown screens differ.
  int pictures = 0;
  for (const auto& entry : fs::directory_iterator(shots)) pictures += entry.path().extension() == ".png";
  EXPECT_GE(pictures, 5);
  fs::remove_all(folder);
}

}  // namespace
