// tavrel-tool render, run as a user would: the real console, headless, against
// a surface script played by surface-sim over a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error
  double wallSeconds = 0;
};

Outcome RunRender(const std::string& args) {
  Outcome o;
  const auto started = std::chrono::steady_clock::now();
  std::FILE* pipe = popen((std::string(TAVREL_TOOL) + " render " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) o.output.append(buffer, n);
  const int status = pclose(pipe);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return o;
}

// Seconds of audio in a 16-bit stereo WAV file; -1 when it is none.
double WavSeconds(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[44] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::string(reinterpret_cast<char*>(h), 4) != "RIFF") return -1;
  const auto le32 = [&](int at) {
    return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
  };
  if (le32(24) != 44100 || h[22] != 2 || h[34] != 16) return -1;
  return static_cast<double>(le32(40)) / 4 / 44100;
}

// Width and height of a PNG file; {0, 0} when it is none.
std::pair<int, int> PngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
  const auto be32 = [&](int at) { return h[at] << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3]; };
  return {be32(16), be32(20)};
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RenderTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("render_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "root" / "NandFlash");
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    return (folder_ / name).string();
  }
  std::string Root() const { return (folder_ / "root").string(); }
  std::string Mix() const { return (folder_ / "mix.wav").string(); }

  fs::path folder_;
};

// Console time the script's waits add up to, and what render adds after them.
constexpr double kScriptWaitSeconds = 2.5;
constexpr double kTailSeconds = 1.0;
constexpr const char* kScript =
    "# a short set\n"
    "wait 200\n"
    "button A play\n"
    "wait 2000\n"
    "crossfader 10\n"
    "pitch B 40\n"
    "wait 300\n";

TEST_F(RenderTest, PlaysTheScriptToTheConsoleThroughTheSerialLineAndRecordsTheMix) {
  const std::string script = Write("set.txt", kScript);
  const fs::path shots = folder_ / "shots";
  const Outcome o =
      RunRender(script + " --root " + Root() + " -o " + Mix() + " --screenshots " + shots.string() + " -- --verbose 3");
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_NE(o.output.find("render: surface-sim exit 0 (the script ran to its end); tavrel exit 0"), std::string::npos)
      << o.output;

  // The console greeted the surface and cleared its ten lamp bytes; the surface answered with its model.
  EXPECT_NE(o.output.find("greeting A"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("greeting B"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("MODEL 116 (model 720)"), std::string::npos) << o.output;
  EXPECT_EQ(Count(o.output, ": all dark"), 10) << o.output;
  // Every control of the script left the surface and reached the console.
  // clang-format off
  const struct { const char* sent; const char* received; } controls[] = {
      {"BUTTON_A play", "surface control 51 value 34"},
      {"CROSSFADER 10", "surface control 62 value 10"},
      {"PITCH_B 40",    "surface control 189 value 40"},
  };
  // clang-format on
  for (const auto& c : controls) {
    EXPECT_EQ(Count(o.output, c.sent), 1) << c.sent;
    EXPECT_EQ(Count(o.output, c.received), 1) << c.received;
  }

  // The mix covers the whole run: the script, the tail, and no more than the time it took.
  const double seconds = WavSeconds(Mix());
  EXPECT_GE(seconds, kScriptWaitSeconds + kTailSeconds);
  EXPECT_LE(seconds, o.wallSeconds);
  EXPECT_NE(o.output.find("render: mix " + Mix()), std::string::npos);

  // Screenshots of the screen as it changed: at least the splash, each different from the one before.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(shots)) kept.push_back(entry.path());
  ASSERT_GE(kept.size(), 1u);
  for (const fs::path& shot : kept) EXPECT_EQ(PngSize(shot), std::make_pair(800, 480)) << shot;
}

TEST_F(RenderTest, TheTimeScaleRunsConsoleAndSurfaceFasterAlike) {
  constexpr double kScale = 4;
  const std::string script = Write("set.txt", kScript);
  const Outcome o = RunRender(script + " --root " + Root() + " -o " + Mix() + " --time-scale 4");
  ASSERT_EQ(o.exitCode, 0) << o.output;
  // The recording is in console time: the whole script and the tail fit in
  // it, and it cannot hold more than the wall time elapsed, scaled.
  const double seconds = WavSeconds(Mix());
  EXPECT_GE(seconds, kScriptWaitSeconds + kTailSeconds);
  EXPECT_LE(seconds, o.wallSeconds * kScale);
  // The surface's own clock (its timestamps, host milliseconds) passed the
  // script's two-second wait in a quarter of the time.
  const std::regex sent(R"(\[\s*([0-9.]+)\] tx [0-9a-f ]+ (BUTTON_A play|CROSSFADER 10))");
  std::vector<double> at;
  for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), sent); it != std::sregex_iterator(); ++it) {
    at.push_back(std::stod((*it)[1]));
  }
  ASSERT_EQ(at.size(), 2u) << o.output;
  EXPECT_GE(at[1] - at[0], 2000 / kScale - 5);
  EXPECT_LT(at[1] - at[0], 2000);
}

TEST_F(RenderTest, RefusesBadUseWithTwoAndReportsAFailedConsoleWithOne) {
  const std::string script = Write("set.txt", kScript);
  const std::string bad = Write("bad.txt", "wait 100\nbutton A nosuchbutton\n");
  const std::string ok = " --root " + Root() + " -o " + Mix();
  // clang-format off
  const struct { std::string args; int exitCode; const char* says; } cases[] = {
      {script + " -o " + Mix(),                       2, "--root DIR and -o MIX.wav are needed"},
      {script + " --root /no/such/root -o " + Mix(),  2, "does not exist"},
      {"/no/such/script" + ok,                        2, "no script file"},
      {script + ok + " --time-scale 0",               2, "--time-scale takes"},
      {script + ok + " --model 730",                  2, "--model takes 720 or 740"},
      {bad + ok,                                      2, "bad.txt:2"},
      {script + ok + " -- --no-such-option",          1, "tavrel exit 2"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const Outcome o = RunRender(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.args << "\n" << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << c.args << "\n" << o.output;
  }
  EXPECT_FALSE(fs::exists(Mix())) << "a failed console records nothing";
}

}  // namespace
