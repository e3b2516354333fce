// What a listener hears from deck A: a generated file loaded into the engine,
// played into a capture of the main output, measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "audio/audio_engine.h"
#include "audio/time_stretcher.h"
#include "platform/capture_sink.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/tone.h"
#include "tests/audio/wave_signal.h"

namespace {

using fixtures::kRate;

// Plays `samples` (stereo) on deck A after `setUp`, and returns `seconds` of the
// main output from its first audio.
std::vector<int16_t> Render(const std::vector<int16_t>& samples, double seconds,
                            const std::function<void(Deck&, Track&)>& setUp) {
  fixtures::DeviceFolder root;
  const WideString path = root.Wav("in.wav", 2, kRate, samples);
  auto capture = std::make_unique<platform::CaptureSink>(kRate, static_cast<size_t>(seconds * kRate));
  platform::CaptureSink* main = capture.get();
  platform::SetWaveOutput(0, platform::MakeMixerDevice(std::move(capture)));
  platform::SetWaveOutput(1, std::make_shared<fixtures::RecordingDevice>());
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    EXPECT_EQ(engine.LoadDeckA(path), 1);
    Deck* deck = engine.deck(0);
    EXPECT_NE(deck, nullptr);
    if (deck != nullptr) {
      EXPECT_TRUE(engine.track(0)->WaitUntilDecoded(fixtures::kWaitMs));
      setUp(*deck, *engine.track(0));
      deck->Play();
      EXPECT_TRUE(main->WaitFull(fixtures::kWaitMs));
    }
  }
  std::vector<int16_t> out = main->pcm();
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
  return out;
}

void PitchOn(Deck& deck, float percent, bool keyLock) {
  deck.SetPitchEnabled(true);
  deck.SetKeyLock(keyLock);
  deck.SetPitch(percent, false);
}

// Tone bursts: 100 ms of 1 kHz every 500 ms (120 BPM).
std::vector<int16_t> Bursts(double seconds) {
  std::vector<int16_t> s =
      test_signal::Tone(1000, fixtures::kRate, 2, test_signal::FramesIn(seconds, fixtures::kRate), 12000);
  for (size_t f = 0; f < s.size() / 2; ++f) {
    if (f % 22050 >= 4410) s[2 * f] = s[2 * f + 1] = 0;
  }
  return s;
}

// Starts of the bursts: the first loud sample after at least 10 ms of quiet.
std::vector<size_t> Onsets(const std::vector<double>& x, double level) {
  std::vector<size_t> at;
  size_t quiet = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) >= level) {
      if (quiet >= 441) at.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return at;
}

double MeanSpacing(const std::vector<size_t>& at) {
  return at.size() < 2 ? 0.0 : static_cast<double>(at.back() - at.front()) / (at.size() - 1);
}

// Frequency inside the bursts: the median spacing of rising zero crossings.
double BurstHz(const std::vector<double>& x) {
  std::vector<double> spacing;
  double last = -1;
  bool armed = false;  // below -500 first: noise near zero makes no crossing
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i] < -500) armed = true;
    if (armed && x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (last >= 0 && t - last < 100) spacing.push_back(t - last);
      last = t;
      armed = false;
    }
  }
  if (spacing.empty()) return 0;
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  return kRate / spacing[spacing.size() / 2];
}

TEST(EngineOutput, PitchChangesSpeedAndKeyLockKeepsTheKey) {
  struct Case {
    float pitch;
    bool keyLock;
    double hz, spacingFrames;
  } cases[] = {
      {0, false, 1000, 22050},
      {6, false, 1060, 22050 / 1.06},
      {6, true, 1000, 22050 / 1.06},  // the tempo follows, the key stays
      {-8, true, 1000, 22050 / 0.92},
  };
  for (const Case& c : cases) {
    const auto out = Render(Bursts(8), 4, [&](Deck& d, Track&) { PitchOn(d, c.pitch, c.keyLock); });
    const auto left = wave_test::Channel(out, 0);
    EXPECT_NEAR(BurstHz(left), c.hz, c.hz * 0.004) << c.pitch << (c.keyLock ? " locked" : "");
    const auto onsets = Onsets(left, 1000);
    ASSERT_GE(onsets.size(), 6u) << c.pitch;
    EXPECT_NEAR(MeanSpacing(onsets), c.spacingFrames, c.spacingFrames * 0.01)
        << c.pitch << (c.keyLock ? " locked" : "");
  }
}

TEST(EngineOutput, FlatEqualiserPlaysTheInputAtAQuarterLevel) {
  // Noise makes the alignment unambiguous. The stretcher holds the first
  // sequence back (see the deck tests); once it plays, sample 0 comes first.
  std::vector<int16_t> in(2 * kRate);
  uint32_t n = 7;
  for (size_t f = 0; f < in.size() / 2; ++f) {
    n = n * 1664525u + 1013904223u;
    in[2 * f] = in[2 * f + 1] = static_cast<int16_t>(static_cast<int32_t>(n >> 16) - 32768) / 2;
  }
  const auto out = Render(in, 1.5, [](Deck&, Track&) {});
  const auto x = wave_test::Channel(in, 0), y = wave_test::Channel(out, 0);
  // The lag where the output best matches the input.
  size_t bestLag = 0;
  double best = -1;
  for (size_t lag = 0; lag < 8192; ++lag) {
    double dot = 0;
    for (size_t i = 0; i < 4096; ++i) dot += x[i] * y[i + lag];
    if (dot > best) {
      best = dot;
      bestLag = lag;
    }
  }
  EXPECT_EQ(bestLag, 0u) << "offset in frames";
  double ratio = 0;
  int counted = 0;
  for (size_t i = 1000; i < 40000; ++i) {
    if (std::fabs(x[i]) > 4000) {
      ratio += y[i + bestLag] / x[i];
      ++counted;
    }
  }
  EXPECT_NEAR(ratio / counted, 0.25, 0.01);
}

TEST(EngineOutput, LowKillCutsBassAndKeepsTreble) {
  auto level = [](double hz, int eqLow) {
    const auto out = Render(test_signal::Tone(hz, fixtures::kRate, 2, test_signal::FramesIn(3, fixtures::kRate), 8000),
                            2, [&](Deck& d, Track&) { d.SetEq(eqLow, 0, 0); });
    return wave_test::AmplitudeAt(wave_test::Channel(out, 0, kRate / 2, kRate), hz, kRate);
  };
  const double bassCut = 20 * std::log10(level(90, -100) / level(90, 0));
  const double trebleCut = 20 * std::log10(level(4000, -100) / level(4000, 0));
  // -12 dB from the low bands plus the 600 Hz high-pass at 90 Hz.
  EXPECT_NEAR(bassCut, -21, 2.5);
  EXPECT_GT(trebleCut, -3);
}

// A click every 0.75 s; returns the left channel of the output.
std::vector<double> ClickRender(const std::function<void(Deck&, Track&)>& setUp) {
  std::vector<int16_t> in(2 * 4 * kRate, 0);
  for (size_t f = 0; f < in.size() / 2; f += 33075) in[2 * f] = in[2 * f + 1] = 16000;
  return wave_test::Channel(Render(in, 3.5, setUp), 0);
}

TEST(EngineOutput, EchoRepeatsClicksAtItsTaps) {
  const auto dry = ClickRender([](Deck&, Track&) {});
  const auto wet = ClickRender([](Deck&, Track& t) {
    t.effects().SetParamA(TrackEffects::kEcho, 64);
    t.effects().SetEffectOnAt(TrackEffects::kEcho, true);
  });
  // From 1.49 s on (position past 32 x 8192 bytes) every click comes back after
  // 16384 frames (371.5 ms) at 32/64 of its level; nothing is there when dry.
  const auto peak = [](const std::vector<double>& x, size_t from, size_t to) {
    double m = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
  };
  const size_t click = 3 * 33075;  // the click at 2.25 s
  const double direct = peak(wet, click - 50, click + 50);
  const double echo = peak(wet, click + 16384 - 50, click + 16384 + 50);
  ASSERT_GT(direct, 1000);
  EXPECT_NEAR(echo / direct, 0.5, 0.05);
  EXPECT_LT(peak(dry, click + 16384 - 50, click + 16384 + 50), 50);
}

TEST(EngineOutput, FlangerAddsASweptCopyMilliSecondsLater) {
  const auto dry = ClickRender([](Deck&, Track&) {});
  const auto wet = ClickRender([](Deck&, Track& t) { t.effects().SetEffectOnAt(TrackEffects::kFlanger, true); });
  const auto peak = [](const std::vector<double>& x, size_t from, size_t to) {
    double m = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
  };
  // At amount 32 the dry path is 1 / 1.45 of the input and a copy delayed by the
  // sweep, 0.5 ... 2.5 ms (22 ... 110 frames), follows.
  for (int k = 1; k <= 3; ++k) {
    const size_t click = k * 33075;
    const double direct = peak(wet, click - 5, click + 5);
    EXPECT_NEAR(direct / peak(dry, click - 5, click + 5), 1 / 1.45, 0.05) << k;
    EXPECT_GT(peak(wet, click + 20, click + 115), 0.2 * direct) << k;
    EXPECT_LT(peak(dry, click + 20, click + 115), 0.02 * direct) << k;
  }
}

using test_signal::kRisingPeriodFrames;

TEST(EngineOutput, AnAutoLoopRepeatsSeamlesslyOncePerLoopLength) {
  // Two beats at 120 BPM from 3000 ms: the loop runs from the block holding
  // 3000 ms to the first block at or past 4000 ms, 87 blocks or 1010 ms.
  const auto out = Render(test_signal::RisingTone(8, kRate), 4.5, [](Deck& d, Track& t) {
    t.peaks()->SetKnownTempo(120);
    ASSERT_TRUE(d.SeekTo(3000));
    d.AutoLoop(2);
  });
  const auto left = wave_test::Channel(out, 0);
  // The level of each period of output; a jump back shows as a sudden drop.
  const std::vector<double> level = test_signal::PeakPerPeriod(left);
  ASSERT_GT(level.size(), 200u);
  const double periodMs = kRisingPeriodFrames * 1000.0 / kRate;
  const double blockMs = 512 * 1000.0 / kRate;
  const double loopInMs = std::floor(3000 / blockMs) * blockMs;
  // The gain the deck plays at, from the level's rise over the first 200
  // periods (2 per ms of track time before the gain); then the track time a
  // level stands for.
  double sk = 0, sl = 0, skk = 0, skl = 0;
  for (int k = 1; k <= 200; ++k) {
    sk += k, sl += level[k], skk += double(k) * k, skl += k * level[k];
  }
  const double slope = (200 * skl - sk * sl) / (200 * skk - sk * sk);
  const double gain = slope / (2 * periodMs);
  auto trackMs = [&](double l) { return (l / gain - 1000) / 2; };
  const double startLevel = level[1];

  std::vector<size_t> seams;
  for (size_t k = 1; k + 1 < level.size(); ++k) {
    ASSERT_GT(level[k], startLevel * 0.9) << "a gap at period " << k;
    if (level[k + 1] < level[k] - startLevel * 0.05) {
      seams.push_back(k + 1);
      // Jumped back within one block after the loop-out point, to the start.
      // A period of output measured may begin up to one period before the
      // jump (before) or after it (after); 2 ms is the measure's own error.
      EXPECT_GE(trackMs(level[k]), 4000 - periodMs - 2) << "period " << k;
      EXPECT_LE(trackMs(level[k]), 4000 + blockMs + 2) << "period " << k;
      EXPECT_GE(trackMs(level[k + 1]), loopInMs - 2) << "period " << k + 1;
      EXPECT_LE(trackMs(level[k + 1]), loopInMs + 2 * periodMs + 2) << "period " << k + 1;
    }
  }
  ASSERT_GE(seams.size(), 3u);
  for (size_t i = 1; i < seams.size(); ++i) {
    EXPECT_NEAR((seams[i] - seams[i - 1]) * kRisingPeriodFrames * 1000.0 / kRate, 1000, 12) << "loop " << i;
  }
  // No click: no step between samples larger than the loudest period's own.
  const double maxLevel = *std::max_element(level.begin(), level.end());
  double maxStep = 0;
  for (size_t i = kRisingPeriodFrames; i + 1 < left.size(); ++i)
    maxStep = std::max(maxStep, std::fabs(left[i + 1] - left[i]));
  EXPECT_LE(maxStep, maxLevel * 2 * std::numbers::pi / kRisingPeriodFrames + 4);
}

}  // namespace
