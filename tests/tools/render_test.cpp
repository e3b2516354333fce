// tavrel-tool render, run as a user would: the real console, headless, against
// a surface script played by surface-sim over a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "tests/link/pty.h"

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

// A set with events heard in its mix: deck A's low tone starts (after its
// load), its low band is killed, the crossfader swaps to deck B's high tone.
constexpr int kRate = 44100;
constexpr double kLowHz = 60, kHighHz = 1000;
constexpr double kBlockMs = 512.0 * 1000 / kRate;  // a deck's block: 11.6 ms
// From the browser: a.wav onto deck A, b.wav onto deck B.
#define TAVREL_LOAD_A_AND_B                    \
  "wait 300\n"                                 \
  "button A list-switch\n"                     \
  "wait 300\n"                                 \
  "button A browser-open\n" /* Storage Card */ \
  "wait 300\n"                                 \
  "button A browser-open\n" /* Music */        \
  "wait 300\n"                                 \
  "button A load\n" /* a.wav */                \
  "wait 800\n"                                 \
  "button A list-switch\n"                     \
  "wait 300\n"                                 \
  "browse 1\n"                                 \
  "wait 200\n"                                 \
  "button B load\n" /* b.wav */
constexpr const char* kTimedSet =
    "channel A 63\n"
    "channel B 63\n"
    "crossfader 0\n" TAVREL_LOAD_A_AND_B
    "wait 1000\n"
    "button A play\n"
    "wait 500\n"
    "button B play\n"
    "wait 700\n"
    "eq-low A 0\n"
    "wait 700\n"
    "crossfader 63\n"
    "wait 700\n";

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

// A tone track: `seconds` of a sine at `hz`, both channels.
void WriteToneWav(const fs::path& file, double hz, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  const std::array<uint8_t, 44> header = platform::StereoWavHeader(kRate, static_cast<uint32_t>(frames * 4));
  std::string bytes(header.begin(), header.end());
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    for (int c = 0; c < 2; ++c) bytes += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  }
  std::ofstream(file, std::ios::binary) << bytes;
}

// The left channel of the 16-bit stereo WAV the file sink writes.
std::vector<double> LeftChannel(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> left;
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8));
  return left;
}

// The amplitude of the `hz` part of x[from, from + n) (Goertzel).
double Amplitude(const std::vector<double>& x, size_t from, size_t n, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n && i < x.size(); ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / static_cast<double>(n);
}

// The events of kTimedSet in a mix, in samples from its start.
struct SetEvents {
  size_t playA = 0;    // deck A's tone starts
  size_t killA = 0;    // it falls under half with the low kill
  size_t fadeToB = 0;  // deck B's tone passes half with the crossfader
};

// The first window start from `from` (hops of kHop) where `hz`'s amplitude
// over a window crosses `level`, rising or falling. Returns: x.size() when never.
size_t Crossing(const std::vector<double>& x, size_t from, double hz, double level, bool rising) {
  constexpr size_t kWindow = 441, kHop = 16;  // 10 ms: whole periods of 100 and 1000 Hz
  for (size_t at = from; at + kWindow <= x.size(); at += kHop) {
    const double a = Amplitude(x, at, kWindow, hz);
    if (rising ? a > level : a < level) return at + kWindow / 2;
  }
  return x.size();
}

SetEvents FindEvents(const std::vector<double>& x) {
  SetEvents e;
  while (e.playA < x.size() && std::abs(x[e.playA]) < 50) ++e.playA;
  const double a = Amplitude(x, e.playA + kRate / 10, kRate / 5, kLowHz);
  e.killA = Crossing(x, e.playA, kLowHz, a / 2, false);
  e.fadeToB = Crossing(x, e.killA, kHighHz, a / 2, true);
  return e;
}

TEST_F(RenderTest, TheSameScriptPutsItsEventsAtTheSamePlacesInEveryMixAtAnyTimeScale) {
#ifdef TAVREL_SANITIZED
  // Places within a block need a console that keeps its decks' queues full;
  // a sanitized one is several times slower and does not.
  GTEST_SKIP() << "measured in the normal build";
#endif
  fs::create_directories(folder_ / "root" / "Storage Card" / "Music");
  WriteToneWav(folder_ / "root" / "Storage Card" / "Music" / "a.wav", kLowHz, 20);
  WriteToneWav(folder_ / "root" / "Storage Card" / "Music" / "b.wav", kHighHz, 20);
  const std::string script = Write("set.txt", kTimedSet);
  std::vector<SetEvents> mixes;
  // The latency of each control in each run at the responsive default.
  std::map<std::string, std::vector<double>> heardAfter;
  // Three runs at the default queue, then one at the original device's 16 blocks.
  for (const std::string run : {"1", "1", "4", "1 --output-blocks 16"}) {
    const bool deep = run.find("--output-blocks") != std::string::npos;
    const std::string scale = run.substr(0, run.find(' '));
    // Each run starts from the same root: the console keeps settings in it.
    fs::remove_all(folder_ / "root" / "NandFlash");
    fs::create_directories(folder_ / "root" / "NandFlash");
    if (deep) setenv("TAVREL_OUTPUT_BLOCKS", "16", 1);
    const Outcome o = RunRender(script + " --root " + Root() + " -o " + Mix() + " --time-scale " + scale);
    unsetenv("TAVREL_OUTPUT_BLOCKS");
    ASSERT_EQ(o.exitCode, 0) << o.output;
    if (o.output.find("the busy machine held the mix back") != std::string::npos)
      GTEST_SKIP() << "the machine could not keep the console's pace, so the mix's places say nothing:\n" << o.output;
    // Deck B's play comes 250 ms of host time after its load at four times
    // the pace: a machine too busy to decode the start by then has it refused.
    if (o.output.find("lamp B play on") == std::string::npos)
      GTEST_SKIP() << "deck B was not ready for its play on this busy machine:\n" << o.output;
    const SetEvents e = FindEvents(LeftChannel(Mix()));
    ASSERT_LT(e.fadeToB, LeftChannel(Mix()).size()) << run << "\n" << o.output;
    // The script's own spacing: the crossfader acts on the output at once,
    // as play does; the kill on the audio the deck computes next, so a little
    // later (with the short default queue less than a block later: a play
    // held up a block by a stall of the machine can bring them that close).
    EXPECT_NEAR(static_cast<double>(e.fadeToB - e.playA) / kRate, 1.9, 0.02) << run;
    EXPECT_GT(static_cast<double>(e.killA - e.playA) / kRate, 1.2 - kBlockMs / 1000) << run;
    EXPECT_LT(static_cast<double>(e.killA - e.playA) / kRate, 1.5) << run;

    // The audible latency: from the surface sending a control frame (its
    // clock) to the moment its effect passes half its size in the mix,
    // placed by the host clock both programs log.
    std::smatch placed;
    ASSERT_TRUE(std::regex_search(o.output, placed, std::regex(R"(the mix starts at ([0-9.]+) ms)"))) << o.output;
    const double mixStartMs = std::stod(placed[1]), timeScale = std::stod(scale);
    const auto latencyMs = [&](const char* control, size_t heard) {
      std::smatch sent;
      const std::regex line(std::string(R"(\[\s*([0-9.]+)\] tx [0-9a-f ]+ )") + control + "\n");
      if (!std::regex_search(o.output, sent, line)) return -1e9;
      return 1000.0 * static_cast<double>(heard) / kRate - (std::stod(sent[1]) - mixStartMs) * timeScale;
    };
    const double play = latencyMs("BUTTON_A play", e.playA), kill = latencyMs("EQ_LOW_A 0", e.killA),
                 fade = latencyMs("CROSSFADER 63", e.fadeToB);
    std::printf("latency (time scale %s): play %.1f ms, low kill %.1f ms, crossfader %.1f ms\n", run.c_str(), play,
                kill, fade);
    for (double ms : {play, kill, fade}) EXPECT_GT(ms, -kBlockMs) << run;
    if (deep) {
      // The measure sees the queue: 16 blocks (186 ms) ahead of the kill.
      EXPECT_GT(kill, 15 * kBlockMs) << run;
      EXPECT_LT(kill, 21 * kBlockMs) << run;
      continue;
    }
    mixes.push_back(e);
    heardAfter["play"].push_back(play);
    heardAfter["low kill"].push_back(kill);
    heardAfter["crossfader"].push_back(fade);
  }
  // Each control heard within 25 ms: in the quietest run, as a stall of the
  // shared machine can delay any one run; no run anywhere near the old queue.
  for (const auto& [control, ms] : heardAfter) {
    EXPECT_LT(*std::min_element(ms.begin(), ms.end()), 25.0) << control;
    EXPECT_LT(*std::max_element(ms.begin(), ms.end()), 80.0) << control;
  }
  // From deck A's start, each event lies within one block of its place in the first mix.
  constexpr double kBlock = kBlockMs * kRate / 1000;
  for (size_t m = 1; m < mixes.size(); ++m) {
    EXPECT_NEAR(static_cast<double>(mixes[m].killA - mixes[m].playA),
                static_cast<double>(mixes[0].killA - mixes[0].playA), kBlock)
        << "mix " << m;
    EXPECT_NEAR(static_cast<double>(mixes[m].fadeToB - mixes[m].playA),
                static_cast<double>(mixes[0].fadeToB - mixes[0].playA), kBlock)
        << "mix " << m;
  }
}

// Click tracks for sync: a 20 ms burst of `hz`, sharp at its start and fading,
// on every beat.
void WriteClickWav(const fs::path& file, double bpm, double hz, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate), burst = kRate / 50;
  std::vector<int16_t> pcm(frames, 0);
  for (double beat = 0; beat * 60 / bpm < seconds; ++beat) {
    const auto start = static_cast<size_t>(std::lround(beat * 60 / bpm * kRate));
    for (size_t i = 0; i < burst && start + i < frames; ++i) {
      const double fade = 1.0 - static_cast<double>(i) / burst;
      pcm[start + i] =
          static_cast<int16_t>(16000 * fade * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    }
  }
  const std::array<uint8_t, 44> header = platform::StereoWavHeader(kRate, static_cast<uint32_t>(frames * 4));
  std::string bytes(header.begin(), header.end());
  for (const int16_t v : pcm) {
    for (int c = 0; c < 2; ++c) bytes += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  }
  std::ofstream(file, std::ios::binary) << bytes;
}

// Where bursts of `hz` start in x[from, to): its amplitude over 5 ms windows
// rising through half its largest value there, at least 200 ms apart. In
// samples of x (the window's centre).
std::vector<double> BurstOnsets(const std::vector<double>& x, size_t from, size_t to, double hz) {
  constexpr size_t kWindow = 220, kHop = 22;
  std::vector<double> amplitude;
  for (size_t at = from; at + kWindow <= std::min(to, x.size()); at += kHop)
    amplitude.push_back(Amplitude(x, at, kWindow, hz));
  std::vector<double> onsets;
  if (amplitude.empty()) return onsets;
  const double half = *std::max_element(amplitude.begin(), amplitude.end()) / 2;
  for (size_t i = 1; i < amplitude.size(); ++i) {
    if (amplitude[i - 1] < half && amplitude[i] >= half) {
      const double at = static_cast<double>(from + i * kHop + kWindow / 2);
      if (onsets.empty() || at - onsets.back() > 0.2 * kRate) onsets.push_back(at);
    }
  }
  return onsets;
}

// Both decks play click tracks (A 126 BPM in 1 kHz bursts, B 129 in 3 kHz),
// then B syncs to A: from a moment after the sync B's clicks are heard on
// average within 15 ms of A's, each within 25 ms. (The key lock's stretcher
// moves a click by up to its search window, 11.6 ms, as it goes; B also
// lands a few milliseconds early on average, which is not yet understood.)
constexpr const char* kSyncSet =
    "channel A 63\n"
    "channel B 63\n"
    "crossfader 32\n" TAVREL_LOAD_A_AND_B
    "wait 5000\n"  // both tempi found, also on a busy machine
    "button A play\n"
    "wait 700\n"
    "button B play\n"
    "wait 1300\n"
    "button B sync\n"
    "wait 4000\n";

TEST_F(RenderTest, SyncPutsTheSyncedDecksBeatsOnTheOthersAsHeardOnBothModels) {
#ifdef TAVREL_SANITIZED
  GTEST_SKIP() << "places in the mix are measured in the normal build";
#endif
  constexpr double kHzA = 1000, kHzB = 3000, kMeanBoundMs = 15, kBoundMs = 25;
  fs::create_directories(folder_ / "root" / "Storage Card" / "Music");
  WriteClickWav(folder_ / "root" / "Storage Card" / "Music" / "a.wav", 126, kHzA, 30);
  WriteClickWav(folder_ / "root" / "Storage Card" / "Music" / "b.wav", 129, kHzB, 30);
  const std::string script = Write("set.txt", kSyncSet);
  const std::string monitor = (folder_ / "monitor.wav").string();
  for (const std::string model : {"720", "740", "720", "740"}) {
    fs::remove_all(folder_ / "root" / "NandFlash");
    fs::create_directories(folder_ / "root" / "NandFlash");
    const bool own = model == "740";  // each deck on its own output
    const Outcome o = RunRender(script + " --root " + Root() + " -o " + Mix() + " --model " + model +
                                (own ? " -- --audio-out monitor=file:" + monitor : ""));
    ASSERT_EQ(o.exitCode, 0) << o.output;
    if (o.output.find("the busy machine held the mix back") != std::string::npos)
      GTEST_SKIP() << "the machine could not keep the console's pace:\n" << o.output;
    ASSERT_NE(o.output.find("lamp B key-lock on"), std::string::npos) << "the sync was refused\n" << o.output;
    // Each output's first sample on the host clock, to lay them side by side.
    const auto startMs = [&](const std::string& path) {
      std::smatch m;
      const std::regex line("recording " + path + R"( from host clock ([0-9.]+) ms)");
      return std::regex_search(o.output, m, line) ? std::stod(m[1]) : -1.0;
    };
    const std::vector<double> a = LeftChannel(Mix());
    const std::vector<double> b = own ? LeftChannel(monitor) : a;
    const double shift = own ? (startMs(monitor) - startMs(Mix())) * kRate / 1000 : 0;  // b's sample 0 in a's
    ASSERT_GT(startMs(Mix()), 0) << o.output;
    ASSERT_TRUE(!own || startMs(monitor) > 0) << o.output;
    // The last three seconds: the sync is a second behind.
    const size_t to = std::min(a.size(), b.size() + static_cast<size_t>(std::max(shift, 0.0)));
    ASSERT_GT(to, static_cast<size_t>(5 * kRate)) << o.output;
    const size_t from = to - 3 * kRate;
    const std::vector<double> clicksA = BurstOnsets(a, from, to, kHzA);
    const std::vector<double> clicksB =
        BurstOnsets(b, static_cast<size_t>(std::max(0.0, from - shift)), static_cast<size_t>(to - shift), kHzB);
    ASSERT_GE(clicksA.size(), 5u) << model;
    ASSERT_GE(clicksB.size(), 5u) << model;
    std::string offsets;
    double worst = 0, sum = 0;
    for (const double at : clicksB) {
      double nearest = 1e9;
      for (const double c : clicksA) {
        if (std::fabs(at + shift - c) < std::fabs(nearest)) nearest = at + shift - c;
      }
      const double ms = 1000 * nearest / kRate;
      offsets += " " + std::to_string(ms).substr(0, 5);
      worst = std::max(worst, std::fabs(ms));
      sum += ms;
    }
    std::printf("model %s: deck B's clicks after A's (ms):%s\n", model.c_str(), offsets.c_str());
    EXPECT_LT(std::fabs(sum / static_cast<double>(clicksB.size())), kMeanBoundMs)
        << "model " << model << ":" << offsets;
    EXPECT_LT(worst, kBoundMs) << "model " << model << ":" << offsets;
  }
}

// kTimedSet played from a MIDI controller on the shipped two-deck map: the
// render script only keeps time, and at each of its marks the controller
// sends the controls the script sends in kTimedSet (clock bytes among them).
constexpr int kMarkWaitsMs[] = {300, 300, 300, 300, 800, 300, 200, 1000, 500, 700, 700, 700};  // after each mark

std::string MidiMarks() {
  std::string script;
  for (size_t i = 0; i < std::size(kMarkWaitsMs); ++i)
    script += "say midi " + std::to_string(i + 1) + "\nwait " + std::to_string(kMarkWaitsMs[i]) + "\n";
  return script;
}
// clang-format off
constexpr const char* kMidiSteps[] = {
    "b0 07 7f f8 b1 07 7f b2 01 00 f8 b2 21 00",  // channel faders up, the 14-bit crossfader to deck A
    "92 01 7f f8 82 01 00",                       // list switch (channel 3)
    "90 1d 7f 80 1d 00",                          // browser open: Storage Card
    "90 1d 7f 80 1d 00",                          // Music
    "90 04 7f f8 80 04 00",                       // load a.wav on deck A
    "92 01 7f 82 01 00",                          // list switch
    "b2 03 01",                                   // browse one down
    "91 04 7f 81 04 00",                          // load b.wav on deck B
    "90 00 7f 00 00",                             // play A (running status for the release)
    "f8 91 00 7f 81 00 00",                       // play B
    "b0 12 00",                                   // deck A's low band down
    "b2 01 7f f8 b2 21 7f",                       // the crossfader to deck B
};
// clang-format on
static_assert(std::size(kMidiSteps) == std::size(kMarkWaitsMs));

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 2 <= hex.size(); at += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& hex) {
  const std::vector<uint8_t> part = HexBytes(hex);
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

TEST_F(RenderTest, AMidiControllerPlaysTheConsoleAsTheScriptDoes) {
  fs::create_directories(folder_ / "root" / "Storage Card" / "Music");
  WriteToneWav(folder_ / "root" / "Storage Card" / "Music" / "a.wav", kLowHz, 20);
  WriteToneWav(folder_ / "root" / "Storage Card" / "Music" / "b.wav", kHighHz, 20);
  PtyPair controller;
  ASSERT_TRUE(controller.ok());
  // render's surface-sim takes the controller from the environment.
  setenv("TAVREL_SURFACE_MIDI", controller.slavePath().c_str(), 1);
  setenv("TAVREL_SURFACE_MAP", MIDI_MAP_DIR "/two-deck.map", 1);
  const std::string command = std::string(TAVREL_TOOL) + " render " + Write("marks.txt", MidiMarks()) + " --root " +
                              Root() + " -o " + Mix() + " -- --verbose 3 2>&1";
  std::FILE* render = popen(command.c_str(), "r");
  unsetenv("TAVREL_SURFACE_MIDI");
  unsetenv("TAVREL_SURFACE_MAP");
  ASSERT_NE(render, nullptr);

  // Follows render's lines, playing each mark's controls when the surface
  // reaches it, and keeps the LED bytes the controller is sent.
  std::string output, pending;
  std::vector<uint8_t> leds;
  for (bool open = true; open;) {
    pollfd fds[2] = {{fileno(render), POLLIN, 0}, {controller.master(), POLLIN, 0}};
    ASSERT_GT(poll(fds, 2, 60000), 0) << "render went quiet:\n" << output;
    char buffer[4096];
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(controller.master(), buffer, sizeof buffer);
      if (n > 0) leds.insert(leds.end(), buffer, buffer + n);
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fileno(render), buffer, sizeof buffer);
    open = n > 0;
    pending.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end + 1);
      output += line;
      int mark = 0;
      const size_t said = line.find("] say: midi ");
      if (said != std::string::npos && std::sscanf(line.c_str() + said, "] say: midi %d", &mark) == 1 && mark >= 1 &&
          mark <= static_cast<int>(std::size(kMidiSteps))) {
        ASSERT_TRUE(controller.WriteAll(HexBytes(kMidiSteps[mark - 1]))) << mark;
      }
    }
  }
  const int status = pclose(render);
  // surface-sim has ended: what it sent the controller is all there.
  for (pollfd p{controller.master(), POLLIN, 0}; poll(&p, 1, 0) > 0;) {
    char buffer[256];
    const ssize_t n = read(controller.master(), buffer, sizeof buffer);
    if (n <= 0) break;
    leds.insert(leds.end(), buffer, buffer + n);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("render: surface-sim exit 0 (the script ran to its end); tavrel exit 0"), std::string::npos)
      << output;
  // A machine that stalls the programs for seconds runs the marks due
  // meanwhile at once: the last may end the script before their controls
  // came, and the mix's places say nothing.
  if (output.find("the busy machine held the mix back") != std::string::npos)
    GTEST_SKIP() << "the machine could not keep the console's pace:\n" << output;
  const std::regex markLine(R"(\[\s*([0-9.]+)\] say: midi ([0-9]+))");
  double lastMarkMs = -1;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), markLine); it != std::sregex_iterator(); ++it) {
    const double ms = std::stod((*it)[1]);
    const int mark = std::stoi((*it)[2]);
    if (mark > 1 && ms - lastMarkMs < kMarkWaitsMs[mark - 2] / 2.0)
      GTEST_SKIP() << "the machine held the surface back: its marks came together:\n" << output;
    lastMarkMs = ms;
  }

  // Every control reached the console once, as from the script.
  // clang-format off
  const struct { const char* sent; const char* received; } controls[] = {
      {"CHANNEL_A 63",      "surface control 63 value 63"},
      {"CROSSFADER 0",      "surface control 62 value 0"},
      {"BUTTON_A load",     "surface control 51 value 30"},
      {"BROWSE 1",          "surface control 49 value 1"},
      {"BUTTON_B load",     "surface control 179 value 30"},
      {"BUTTON_A play",     "surface control 51 value 34"},
      {"BUTTON_B play",     "surface control 179 value 34"},
      {"EQ_LOW_A 0",        "surface control 59 value 0"},
      {"CROSSFADER 63",     "surface control 62 value 63"},
  };
  // clang-format on
  for (const auto& c : controls) {
    EXPECT_EQ(Count(output, c.sent + std::string("\n")), 1) << c.sent;
    EXPECT_EQ(Count(output, c.received), 1) << c.received;
  }
  // The play lamps lit on the surface and on the controller's play LEDs,
  // which were put out when the session ended.
  EXPECT_NE(output.find("lamp A play on"), std::string::npos) << output;
  EXPECT_NE(output.find("lamp B play on"), std::string::npos) << output;
  EXPECT_TRUE(Holds(leds, "90 00 7f")) << "deck A's play LED";
  EXPECT_TRUE(Holds(leds, "91 00 7f")) << "deck B's play LED";
  int playLed = -1;  // the last velocity deck A's play LED was sent (LED messages are whole, three bytes)
  for (size_t at = 0; at + 3 <= leds.size(); at += 3) {
    if (leds[at] == 0x90 && leds[at + 1] == 0x00) playLed = leds[at + 2];
  }
  EXPECT_EQ(playLed, 0);

  // The mix: the events of the script's set, each heard after its control
  // left the surface and before the next one did. (How soon is the script
  // test's to bound: a busy machine stalls the console now and then, which
  // says nothing of the controller.)
#ifdef TAVREL_SANITIZED
  GTEST_SKIP() << "places in the mix are measured in the normal build";
#endif
  const std::vector<double> left = LeftChannel(Mix());
  const SetEvents e = FindEvents(left);
  ASSERT_LT(e.fadeToB, left.size()) << output;
  std::smatch placed;
  ASSERT_TRUE(std::regex_search(output, placed, std::regex(R"(the mix starts at ([0-9.]+) ms)"))) << output;
  const double mixStartMs = std::stod(placed[1]);
  // Where in the mix the surface sent a control, in ms.
  const auto sentMs = [&](const char* control) {
    std::smatch sent;
    const std::regex line(std::string(R"(\[\s*([0-9.]+)\] tx [0-9a-f ]+ )") + control + "\n");
    return std::regex_search(output, sent, line) ? std::stod(sent[1]) - mixStartMs : -1e9;
  };
  const auto mixMs = [](size_t sample) { return 1000.0 * static_cast<double>(sample) / kRate; };
  const double playA = sentMs("BUTTON_A play"), playB = sentMs("BUTTON_B play"), kill = sentMs("EQ_LOW_A 0"),
               fade = sentMs("CROSSFADER 63");
  std::printf("from the controller's surface frame to the mix: play %.1f ms, low kill %.1f ms, crossfader %.1f ms\n",
              mixMs(e.playA) - playA, mixMs(e.killA) - kill, mixMs(e.fadeToB) - fade);
  EXPECT_GT(mixMs(e.playA), playA - kBlockMs);
  EXPECT_LT(mixMs(e.playA), playB);
  EXPECT_GT(mixMs(e.killA), kill);
  EXPECT_LT(mixMs(e.killA), fade);
  EXPECT_GT(mixMs(e.fadeToB), fade - kBlockMs);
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
