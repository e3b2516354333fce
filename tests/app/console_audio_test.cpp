// What a listener hears after the surface's controls: the console plays
// generated tones into captures of the main and monitor outputs, and each
// measurement is checked (the measure itself first, on the flat case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

#include "app/control_values.h"
#include "platform/capture_sink.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using namespace surface;

constexpr int A = 0, B = 1;
constexpr double kHzA = 440, kHzB = 1000;
constexpr double kSeconds = 2.5;
constexpr size_t kSkipFrames = fixtures::kRate / 2;  // a single deck has settled by then
// A tenth of a second: a whole number of cycles of every tone measured here,
// so one block's measure of a steady tone is exact and the other tones add nothing.
constexpr size_t kBlockFrames = fixtures::kRate / 10;

// The amplitude of `hz` in the left channel of interleaved stereo over frames [from, to) (Goertzel).
double Amplitude(const std::vector<int16_t>& pcm, double hz, size_t from, size_t to) {
  to = std::min(to, pcm.size() / 2);
  if (to <= from) return 0;
  const size_t n = to - from;
  const double w = 2 * std::numbers::pi * hz / fixtures::kRate;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = pcm[2 * i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

std::vector<double> BlockAmplitudes(const std::vector<int16_t>& pcm, double hz) {
  std::vector<double> blocks;
  for (size_t f = 0; f + kBlockFrames <= pcm.size() / 2; f += kBlockFrames)
    blocks.push_back(Amplitude(pcm, hz, f, f + kBlockFrames));
  return blocks;
}

// What a listener hears of a set of decks: each capture begins once every deck
// has queued its first block and runs faster than real time, so a deck
// starved on a busy machine may leave a gap. A tone's
// level is the median of the blocks from when every deck heard on that output
// plays.
struct Output {
  std::vector<int16_t> pcm;  // interleaved stereo
  size_t firstBlock = 0;

  void FindStart(std::initializer_list<double> tones) {
    firstBlock = 0;
    for (double hz : tones) {
      const std::vector<double> blocks = BlockAmplitudes(pcm, hz);
      if (blocks.empty()) continue;
      const double loudest = *std::max_element(blocks.begin(), blocks.end());
      if (loudest < 100) continue;  // not heard here
      size_t onset = 0;
      while (blocks[onset] < loudest / 2) ++onset;
      firstBlock = std::max(firstBlock, onset + 1);  // past the block the deck started in
    }
  }
  double Level(double hz) const {
    std::vector<double> blocks = BlockAmplitudes(pcm, hz);
    if (blocks.size() <= firstBlock) return 0;
    blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(firstBlock));
    std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
    return blocks[blocks.size() / 2];
  }
};

struct Mix {
  Output mainOut, monitorOut;
  double Main(double hz) const { return mainOut.Level(hz); }
  double Monitor(double hz) const { return monitorOut.Level(hz); }
};

// The frequency of a single tone: rising zero crossings in each block from
// half a second on, the median of the blocks (a gap spoils only its own block).
double Frequency(const Output& out) {
  std::vector<double> blocks;
  const std::vector<int16_t>& pcm = out.pcm;
  for (size_t from = kSkipFrames; from + kBlockFrames <= pcm.size() / 2; from += kBlockFrames) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t f = from + 1; f < from + kBlockFrames; ++f) {
      if (pcm[2 * (f - 1)] < 0 && pcm[2 * f] >= 0) {
        if (crossings == 0) first = f;
        last = f;
        ++crossings;
      }
    }
    if (crossings > 1) blocks.push_back((crossings - 1) * static_cast<double>(fixtures::kRate) / double(last - first));
  }
  if (blocks.empty()) return 0;
  std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
  return blocks[blocks.size() / 2];
}

// Loads deck A with kHzA (and deck B with kHzB when `both`), runs `setUp`,
// plays, and returns kSeconds of each output that received audio.
Mix Play(bool both, const std::function<void(ConsoleSession&)>& setUp, bool monitor = false, double hzA = kHzA) {
  ConsoleSession s;
  s.Start();
  // Armed for every deck: a capture that began with deck A alone could be
  // full before deck B's first block arrives.
  using Begin = platform::CaptureSink::Begin;
  auto mainCapture =
      std::make_unique<platform::CaptureSink>(fixtures::kRate, size_t(kSeconds * fixtures::kRate), Begin::WhenArmed);
  auto monitorCapture =
      std::make_unique<platform::CaptureSink>(fixtures::kRate, size_t(kSeconds * fixtures::kRate), Begin::WhenArmed);
  platform::CaptureSink* mainSink = mainCapture.get();
  platform::CaptureSink* monitorSink = monitorCapture.get();
  platform::SetWaveOutput(0, platform::MakeMixerDevice(std::move(mainCapture)));
  platform::SetWaveOutput(1, platform::MakeMixerDevice(std::move(monitorCapture)));
  Mix mix;
  setUp(s);  // the model and the faders before the decks exist, like a surface at start-up
  s.LoadReady(A, s.WriteTrack("a.wav", session::ToneTrack(hzA, 4, 0, 8000)));
  if (both) s.LoadReady(B, s.WriteTrack("b.wav", session::ToneTrack(kHzB, 4, 0, 8000)));
  setUp(s);  // and again on the decks
  s.Button(A, kButtonPlayPause);
  if (both) s.Button(B, kButtonPlayPause);
  // Each capture begins once every deck heard on its output has queued audio.
  int toMain = 0, toMonitor = 0;
  for (int side : {A, B}) {
    const Deck* deck = s.console.engine->deck(side);
    if (deck == nullptr || (side == B && !both)) continue;
    toMain += deck->routing() != Deck::kMonitorOnly;
    toMonitor += deck->routing() == Deck::kMonitorOnly || (deck->routing() == Deck::kMainAndCue && deck->cueOn());
  }
  mainSink->Arm(toMain);
  monitorSink->Arm(toMonitor);
  EXPECT_TRUE(mainSink->WaitFull(session::kWaitMs) || monitor);
  mix.mainOut.pcm = mainSink->pcm();
  if (monitor) {
    EXPECT_TRUE(monitorSink->WaitFull(session::kWaitMs));
    mix.monitorOut.pcm = monitorSink->pcm();
  }
  const auto tones = both ? std::initializer_list<double>{hzA, kHzB} : std::initializer_list<double>{hzA};
  mix.mainOut.FindStart(tones);
  EXPECT_LE(mix.mainOut.firstBlock, 15u) << "less than a second with every deck playing";
  mix.monitorOut.FindStart(tones);
  return mix;
}

TEST(ConsoleAudio, PitchFaderSixtyTwoWithRangeSixPlaysFivePointSixTwoFivePercentFaster) {
  const Mix flat = Play(
      false, [](ConsoleSession&) {}, false, 1000);
  ASSERT_NEAR(Frequency(flat.mainOut), 1000, 0.5);  // the measure
  const Mix faster = Play(
      false,
      [](ConsoleSession& s) {
        if (s.console.engine->deck(A) == nullptr) return;
        s.Button(A, kButtonPitchOn);
        s.Control(PITCH_A, 62);
      },
      false, 1000);
  EXPECT_NEAR(Frequency(faster.mainOut), 1056.25, 1.0);
}

TEST(ConsoleAudio, CrossfaderGainsByModelAndCurve) {
  auto crossfader = [](int32_t model, int32_t curve, int32_t value) {
    return [=](ConsoleSession& s) {
      s.Control(MODEL, model);
      s.Control(XFADER_CURVE, curve);
      s.Control(CROSSFADER, value);
    };
  };
  // The sharp curve keeps both at 100: the reference.
  const Mix full = Play(true, crossfader(kModel720, 1, 32));
  const double a100 = full.Main(kHzA), b100 = full.Main(kHzB);
  // The chain's own level is the same for every run; only ratios matter.
  ASSERT_GT(a100, 1000);
  ASSERT_NEAR(b100 / a100, 1.0, 0.02);
  ASSERT_LT(full.Main(700), 0.001 * a100);  // nothing where no tone is

  const Mix middle = Play(true, crossfader(kModel720, 0, 32));  // RV720, smooth: both 92
  EXPECT_NEAR(middle.Main(kHzA) / a100, 0.92, 0.01);
  EXPECT_NEAR(middle.Main(kHzB) / b100, 0.92, 0.01);

  const Mix right = Play(true, crossfader(kModel720, 0, 62));  // deck A silent, deck B 100
  EXPECT_LT(right.Main(kHzA), 0.001 * a100);
  EXPECT_NEAR(right.Main(kHzB) / b100, 1.0, 0.01);

  // RV740: deck A alone on the main output, deck B on the monitor, both at 100.
  const Mix split = Play(true, crossfader(kModel740, 0, 62), true);
  EXPECT_NEAR(split.Main(kHzA) / a100, 1.0, 0.01);
  EXPECT_LT(split.Main(kHzB), 0.001 * b100);
  EXPECT_NEAR(split.Monitor(kHzB) / b100, 1.0, 0.01);
}

TEST(ConsoleAudio, CueMixRoutesTheCuedDeckToTheMonitor) {
  auto cue = [](int32_t value) {
    return [=](ConsoleSession& s) {
      s.Control(MODEL, kModel720);
      s.Control(CUE_MIX, value);
    };
  };
  const Mix left = Play(true, cue(0), true);  // deck A cued at full monitor gain
  const double a = left.Monitor(kHzA);
  ASSERT_GT(a, 1000);
  EXPECT_LT(left.Monitor(kHzB), 0.001 * a);
  EXPECT_NEAR(left.Main(kHzB) / a, 1.0, 0.02);  // the main mix keeps both

  const Mix rightSide = Play(true, cue(63), true);  // deck B cued at 96
  EXPECT_LT(rightSide.Monitor(kHzA), 0.001 * a);
  EXPECT_NEAR(rightSide.Monitor(kHzB) / a, 0.96, 0.02);
}

TEST(ConsoleAudio, LowKillCutsNinetyHertzByAboutTwentyOneDecibels) {
  const Mix flat = Play(
      false, [](ConsoleSession& s) { s.Control(EQ_LOW_A, 32); }, false, 90);
  const Mix killed = Play(
      false, [](ConsoleSession& s) { s.Control(EQ_LOW_A, 0); }, false, 90);
  const double flatAmplitude = flat.Main(90);
  ASSERT_GT(flatAmplitude, 1000);
  const double db = 20 * std::log10(killed.Main(90) / flatAmplitude);
  std::printf("low kill at 90 Hz: %.1f dB\n", db);
  EXPECT_NEAR(db, -21, 3);
}

}  // namespace
