// The demo set scripts/run plays (scripts/demo-set.txt), rendered as it renders
// it, and heard back: the written mix is measured part by part at the places
// the surface sent its controls, and a picture of each screen must be there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

std::string RunCommand(const std::string& command, int* exitCode) {
  std::string output;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mono sum of the 16-bit stereo WAV the file sink writes.
std::vector<float> Mono(const fs::path& wav) {
  const std::string bytes = ReadText(wav);
  std::vector<float> mono;
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    const auto sample = [&](size_t i) {
      return static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    };
    mono.push_back(0.5f * (static_cast<float>(sample(at)) + static_cast<float>(sample(at + 2))));
  }
  return mono;
}

size_t At(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kRate); }

double Rms(const std::vector<float>& x, double from, double to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = At(from); i < std::min(At(to), x.size()); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// The tempo of x between `from` and `to` (seconds), 100-160 BPM: the onset
// strength (rises of the log energy in 128-sample hops) folded over one beat;
// the beat length whose fold has the sharpest peak. (Folding measures the
// beat length over the whole window; correlating the onsets a few beats apart
// was fooled by the techno track's hats.)
double Tempo(const std::vector<float>& x, double from, double to) {
  constexpr int kHop = 128, kBins = 24;
  std::vector<double> energy;
  for (size_t i = At(from); i + kHop <= std::min(At(to), x.size()); i += kHop) {
    double e = 0;
    for (int j = 0; j < kHop; ++j) e += static_cast<double>(x[i + j]) * x[i + j];
    energy.push_back(std::log(1 + e));
  }
  std::vector<double> onset(energy.size(), 0);
  for (size_t i = 1; i < energy.size(); ++i) onset[i] = std::max(0.0, energy[i] - energy[i - 1]);
  double best = 0, bestScore = -1;
  for (double bpm = 100; bpm <= 160; bpm += 0.05) {
    const double beatHops = 60.0 / bpm * kRate / kHop;
    double fold[kBins] = {};
    for (size_t i = 0; i < onset.size(); ++i)
      fold[static_cast<int>(std::fmod(static_cast<double>(i) / beatHops, 1.0) * kBins) % kBins] += onset[i];
    const double sum = std::accumulate(std::begin(fold), std::end(fold), 0.0);
    const double score = sum > 0 ? *std::max_element(std::begin(fold), std::end(fold)) * kBins / sum : 0;
    if (score > bestScore) {
      bestScore = score;
      best = bpm;
    }
  }
  return best;
}

// How far x from `from` (seconds, for `seconds`) differs from itself `lag`
// samples later, searched within +-`slack` samples: the residual energy
// against the signal's. Returns: the smallest.
double Repetition(const std::vector<float>& x, double from, double seconds, double lag, int slack) {
  double best = 1e9;
  for (int d = -slack; d <= slack; ++d) {
    const size_t shift = static_cast<size_t>(std::lround(lag)) + static_cast<size_t>(d + slack) - slack;
    double residual = 0, energy = 0;
    for (size_t i = At(from); i < At(from + seconds) && i + shift < x.size(); ++i) {
      residual += (static_cast<double>(x[i]) - x[i + shift]) * (static_cast<double>(x[i]) - x[i + shift]);
      energy += static_cast<double>(x[i]) * x[i];
    }
    if (energy > 0) best = std::min(best, residual / energy);
  }
  return best;
}

// The best normalised correlation of x at `a` with x at `b` + d for |d| up
// to `slackSeconds`, over `seconds`.
double Likeness(const std::vector<float>& x, double a, double b, double seconds, double slackSeconds) {
  const size_t n = At(seconds), slack = At(slackSeconds);
  double best = -1;
  for (size_t s = 0; s <= 2 * slack; ++s) {
    const size_t i0 = At(a), j0 = At(b) + s - slack;
    if (At(b) + s < slack || j0 + n > x.size() || i0 + n > x.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      xy += static_cast<double>(x[i0 + i]) * x[j0 + i];
      xx += static_cast<double>(x[i0 + i]) * x[i0 + i];
      yy += static_cast<double>(x[j0 + i]) * x[j0 + i];
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

// Where each control the surface sent lies in the mix (seconds), in the
// order sent, by its readable form ("BUTTON_A play").
std::map<std::string, std::vector<double>> ControlsInMix(const std::string& log, double mixStartMs) {
  std::map<std::string, std::vector<double>> at;
  const std::regex sent(R"(\[surface\] \[\s*([0-9.]+)\] tx [0-9a-f ]+  ([^\n]+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), sent); it != std::sregex_iterator(); ++it) {
    at[(*it)[2]].push_back((std::stod((*it)[1]) - mixStartMs) / 1000);
  }
  return at;
}

// A PNG's width and height; {0, 0} when it is none.
std::pair<int, int> PngSize(const fs::path& file) {
  const std::string h = ReadText(file).substr(0, 24);
  if (h.size() < 24 || h.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto be32 = [&](int at) {
    return static_cast<uint8_t>(h[at]) << 24 | static_cast<uint8_t>(h[at + 1]) << 16 |
           static_cast<uint8_t>(h[at + 2]) << 8 | static_cast<uint8_t>(h[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST(DemoSet, TheMixHoldsBothTracksTheLoopTheCrossfadeAndTheSampleAndEachScreenIsShown) {
  const fs::path folder = fs::path(testing::TempDir()) / ("demo_set_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The console writes its settings and cues into the root: a copy of it.
  fs::copy(DEMO_ROOT, folder / "root", fs::copy_options::recursive);
  const fs::path mix = folder / "mix.wav", shots = folder / "screens", log = folder / "log.txt";
  int exitCode = -1;
  // The whole set without an underrun needs a queue deeper than the default:
  // on this virtual machine, whose kernel preempts no kernel code, the audio
  // threads are held for 10-100 ms now and then (the responsive default's
  // latency is the render test's). So the set plays at the original device's
  // depth, as a sanitized console, several times slower, needs anyway.
  setenv("TAVREL_OUTPUT_BLOCKS", "16", 1);
  const std::string output =
      RunCommand(std::string(TAVREL_TOOL) + " render " + DEMO_SET + " --root '" + (folder / "root").string() + "' -o " +
                     mix.string() + " --screenshots " + shots.string() + " --per-screen --log " + log.string(),
                 &exitCode);
  ASSERT_EQ(exitCode, 0) << output;

  // The story on the terminal, the log behind it.
  EXPECT_NE(output.find("Deck A plays the house track"), std::string::npos) << output;
  EXPECT_NE(output.find("lamps: A play on"), std::string::npos) << output;
  EXPECT_NE(output.find("lamps: A loop-in on, A loop-out on, A auto-loop-4 on"), std::string::npos) << output;
  EXPECT_NE(output.find("main output: 0 underrun periods"), std::string::npos) << output;

  // Each screen, named by its background, as one picture.
  for (const char* screen : {"deck-screen.png", "waveform-screen.png", "browser-screen.png", "shutdown-screen.png"})
    EXPECT_EQ(PngSize(shots / screen), std::make_pair(800, 480)) << screen << "\n" << output;

  std::smatch placed;
  ASSERT_TRUE(std::regex_search(output, placed, std::regex(R"(the mix starts at ([0-9.]+) ms)"))) << output;
  const auto c = ControlsInMix(ReadText(log), std::stod(placed[1]));
  for (const char* label :
       {"BUTTON_A play", "BUTTON_A auto-loop-4", "BUTTON_A loop-out", "BUTTON_B play", "CROSSFADER 8", "CROSSFADER 63",
        "PITCH_B 32", "BUTTON_B effect-on", "BUTTON_B sample-record", "BUTTON_B sample-play", "BUTTON_B power"}) {
    ASSERT_TRUE(c.count(label)) << label;
  }
  ASSERT_EQ(c.at("BUTTON_A play").size(), 2u);
  ASSERT_EQ(c.at("BUTTON_B play").size(), 2u);
  const double playA = c.at("BUTTON_A play")[0], stopA = c.at("BUTTON_A play")[1];
  const double loopIn = c.at("BUTTON_A auto-loop-4")[0], loopOut = c.at("BUTTON_A loop-out")[0];
  const double fadeFrom = c.at("CROSSFADER 8")[0], fadeTo = c.at("CROSSFADER 63")[0];
  const double ownTempoB = c.at("PITCH_B 32")[0], echo = c.at("BUTTON_B effect-on")[0];
  const double recordFrom = c.at("BUTTON_B sample-record")[0], stopB = c.at("BUTTON_B play")[1];
  const double samplePlay = c.at("BUTTON_B sample-play")[0], power = c.at("BUTTON_B power")[0];

  ASSERT_LT(stopA, ownTempoB);  // deck B is heard alone from there
  const std::vector<float> x = Mono(mix);
  ASSERT_GT(x.size(), At(power + 0.5));

  // Levels over time: silence until deck A plays, the set, silence between
  // the decks' stop and the sample, silence after power-off.
  constexpr double kSilent = 30, kLoud = 1000;  // RMS, 16-bit
  EXPECT_LT(Rms(x, 0.2, playA - 0.05), kSilent);
  for (double t = playA + 0.2; t + 1 < stopB; t += 1) EXPECT_GT(Rms(x, t, t + 1), kLoud) << "at " << t << " s";
  EXPECT_LT(Rms(x, stopB + 0.15, samplePlay - 0.02), kSilent);
  EXPECT_GT(Rms(x, samplePlay + 0.1, samplePlay + 1.5), kLoud);
  EXPECT_LT(Rms(x, power + 0.3, static_cast<double>(x.size()) / kRate), kSilent);

  // The tempo of each part: deck A's house track alone; the crossfade with
  // deck B synced to it; deck B's techno track alone at its own tempo.
  constexpr double kTempoError = 1;  // BPM; the tracks differ by 3
  EXPECT_NEAR(Tempo(x, playA + 0.3, loopIn - 0.05), 126, kTempoError);
  EXPECT_NEAR(Tempo(x, fadeFrom, fadeTo), 126, kTempoError);
  EXPECT_NEAR(Tempo(x, ownTempoB + 0.3, echo - 0.05), 129, kTempoError);

  // The loop: about four beats of 126 BPM repeat sample for sample, which
  // music played on does not, even its bars of drums alone (they differ by
  // the MP3 coding's noise, some 1e-4 of their energy).
  const double fourBeats = 4 * 60.0 / 126 * kRate;
  constexpr int kLoopSlack = 64;  // samples: the loop's length is whole milliseconds of beats
  EXPECT_LT(Repetition(x, loopIn + 0.3, 0.5, fourBeats, kLoopSlack), 1e-6);
  EXPECT_GT(Repetition(x, playA + 0.3, 0.5, fourBeats, kLoopSlack), 1e-5);
  EXPECT_LT(loopOut - loopIn, 4 * fourBeats / kRate + 0.1);  // (the script's four times round)

  // The sample: what deck B played while it recorded, heard again alone (its
  // drums repeat each beat, so the place within the recording is not told).
  EXPECT_GT(Likeness(x, samplePlay + 0.2, recordFrom + 0.5, 0.5, 0.3), 0.9);

  fs::remove_all(folder);
}

}  // namespace
