// What a listener hears after the surface's controls: the console plays
// generated tones into captures of the main and monitor outputs, and each
// measurement is checked (the measure itself first, on the flat case).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "app/control_values.h"
#include "platform/capture_sink.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using namespace surface;

constexpr int A = 0, B = 1;
constexpr double kHzA = 440, kHzB = 1000;
constexpr double kSeconds = 1.5;
constexpr size_t kSkipFrames = fixtures::kRate / 2;  // both decks have started by then

struct Mix {
  std::vector<int16_t> main, monitor;  // interleaved stereo
};

// The amplitude of `hz` in the left channel from kSkipFrames on (Goertzel).
double Amplitude(const std::vector<int16_t>& pcm, double hz) {
  const size_t frames = pcm.size() / 2;
  if (frames <= kSkipFrames) return 0;
  const size_t n = frames - kSkipFrames;
  const double w = 2 * std::numbers::pi * hz / fixtures::kRate;
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = pcm[2 * (kSkipFrames + i)] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// The frequency of a single tone: rising zero crossings over the window.
double Frequency(const std::vector<int16_t>& pcm) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t f = kSkipFrames + 1; f < pcm.size() / 2; ++f) {
    if (pcm[2 * (f - 1)] < 0 && pcm[2 * f] >= 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * static_cast<double>(fixtures::kRate) / static_cast<double>(last - first) : 0;
}

// Loads deck A with kHzA (and deck B with kHzB when `both`), runs `setUp`,
// plays, and returns kSeconds of each output that received audio.
Mix Play(bool both, const std::function<void(ConsoleSession&)>& setUp, bool monitor = false, double hzA = kHzA) {
  ConsoleSession s;
  s.Start();
  auto mainCapture = std::make_unique<platform::CaptureSink>(fixtures::kRate, size_t(kSeconds * fixtures::kRate));
  auto monitorCapture = std::make_unique<platform::CaptureSink>(fixtures::kRate, size_t(kSeconds * fixtures::kRate));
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
  EXPECT_TRUE(mainSink->WaitFull(session::kWaitMs) || monitor);
  mix.main = mainSink->pcm();
  if (monitor) {
    EXPECT_TRUE(monitorSink->WaitFull(session::kWaitMs));
    mix.monitor = monitorSink->pcm();
  }
  return mix;
}

TEST(ConsoleAudio, PitchFaderSixtyTwoWithRangeSixPlaysFivePointSixTwoFivePercentFaster) {
  const Mix flat = Play(
      false, [](ConsoleSession&) {}, false, 1000);
  ASSERT_NEAR(Frequency(flat.main), 1000, 0.5);  // the measure
  const Mix faster = Play(
      false,
      [](ConsoleSession& s) {
        if (s.console.engine->deck(A) == nullptr) return;
        s.Button(A, kButtonPitchOn);
        s.Control(PITCH_A, 62);
      },
      false, 1000);
  EXPECT_NEAR(Frequency(faster.main), 1056.25, 1.0);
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
  const double a100 = Amplitude(full.main, kHzA), b100 = Amplitude(full.main, kHzB);
  // The chain's own level is the same for every run; only ratios matter.
  ASSERT_GT(a100, 1000);
  ASSERT_NEAR(b100 / a100, 1.0, 0.02);
  ASSERT_LT(Amplitude(full.main, 700), 0.001 * a100);  // nothing where no tone is

  const Mix middle = Play(true, crossfader(kModel720, 0, 32));  // RV720, smooth: both 92
  EXPECT_NEAR(Amplitude(middle.main, kHzA) / a100, 0.92, 0.01);
  EXPECT_NEAR(Amplitude(middle.main, kHzB) / b100, 0.92, 0.01);

  const Mix right = Play(true, crossfader(kModel720, 0, 62));  // deck A silent, deck B 100
  EXPECT_LT(Amplitude(right.main, kHzA), 0.001 * a100);
  EXPECT_NEAR(Amplitude(right.main, kHzB) / b100, 1.0, 0.01);

  // RV740: deck A alone on the main output, deck B on the monitor, both at 100.
  const Mix split = Play(true, crossfader(kModel740, 0, 62), true);
  EXPECT_NEAR(Amplitude(split.main, kHzA) / a100, 1.0, 0.01);
  EXPECT_LT(Amplitude(split.main, kHzB), 0.001 * b100);
  EXPECT_NEAR(Amplitude(split.monitor, kHzB) / b100, 1.0, 0.01);
}

TEST(ConsoleAudio, CueMixRoutesTheCuedDeckToTheMonitor) {
  auto cue = [](int32_t value) {
    return [=](ConsoleSession& s) {
      s.Control(MODEL, kModel720);
      s.Control(CUE_MIX, value);
    };
  };
  const Mix left = Play(true, cue(0), true);  // deck A cued at full monitor gain
  const double a = Amplitude(left.monitor, kHzA);
  ASSERT_GT(a, 1000);
  EXPECT_LT(Amplitude(left.monitor, kHzB), 0.001 * a);
  EXPECT_NEAR(Amplitude(left.main, kHzB) / a, 1.0, 0.02);  // the main mix keeps both

  const Mix rightSide = Play(true, cue(63), true);  // deck B cued at 96
  EXPECT_LT(Amplitude(rightSide.monitor, kHzA), 0.001 * a);
  EXPECT_NEAR(Amplitude(rightSide.monitor, kHzB) / a, 0.96, 0.02);
}

TEST(ConsoleAudio, LowKillCutsNinetyHertzByAboutTwentyOneDecibels) {
  const Mix flat = Play(
      false, [](ConsoleSession& s) { s.Control(EQ_LOW_A, 32); }, false, 90);
  const Mix killed = Play(
      false, [](ConsoleSession& s) { s.Control(EQ_LOW_A, 0); }, false, 90);
  const double flatAmplitude = Amplitude(flat.main, 90);
  ASSERT_GT(flatAmplitude, 1000);
  const double db = 20 * std::log10(Amplitude(killed.main, 90) / flatAmplitude);
  std::printf("low kill at 90 Hz: %.1f dB\n", db);
  EXPECT_NEAR(db, -21, 3);
}

}  // namespace
