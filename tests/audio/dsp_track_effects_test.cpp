/*
 * Checks the echo, flanger and filter, numbered 1 to 3, through the TrackEffects object that holds
 * their switches and their two knobs. They reach the sound in different ways: the echo mixes
 * earlier bytes of the decoded track into the block, the flanger delays what passes through it and
 * writes to a separate buffer, and the filter works through the bands of the attached
 * DeckProcessor. The tests call Start before they run the flanger or read its gains, and
 * SetProcessor before they switch the filter on.
 */
#include "audio/track_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/deck_processor.h"
#include "audio/flanger.h"
#include "dsp_signals.h"
#include "tests/audio/tone.h"

using dsp_test::Bytes;

namespace {

// Selecting 0 or 4 is refused, and stepping on from 3 returns to 1. Knobs start at 32 and are
// clamped to 0..64; an unknown effect number reads as off with both knobs at 0.
TEST(TrackEffectsTest, SelectionAndSettings) {
  TrackEffects fx;
  EXPECT_EQ(fx.SelectedEffect(), 1);
  fx.SetSelectedEffect(4);
  fx.SetSelectedEffect(0);
  EXPECT_EQ(fx.SelectedEffect(), 1);
  fx.SetSelectedEffect(3);
  fx.SelectNextEffect();
  EXPECT_EQ(fx.SelectedEffect(), 1);
  fx.SelectNextEffect();
  EXPECT_EQ(fx.SelectedEffect(), 2);

  // The knob setters act on the selected effect only.
  fx.SetEffectOn(true);
  fx.SetEffectParamA(10);
  fx.SetEffectParamB(50);
  EXPECT_TRUE(fx.IsEffectOn(2));
  EXPECT_FALSE(fx.IsEffectOn(1));
  EXPECT_FALSE(fx.IsEffectOn(3));
  EXPECT_EQ(fx.ParamA(2), 10);
  EXPECT_EQ(fx.ParamB(2), 50);
  for (int i : {1, 3}) {
    EXPECT_EQ(fx.ParamA(i), 32);
    EXPECT_EQ(fx.ParamB(i), 32);
  }
  for (int i : {0, 4, -1}) {
    EXPECT_FALSE(fx.IsEffectOn(i));
    EXPECT_EQ(fx.ParamA(i), 0);
    EXPECT_EQ(fx.ParamB(i), 0);
  }
  fx.SetParamA(1, 99);
  fx.SetParamB(3, -5);
  EXPECT_EQ(fx.ParamA(1), 64);
  EXPECT_EQ(fx.ParamB(3), 0);
}

// Gain rises by 0.375 dB per step up to 32 and half as fast above: 48 gives 12 + 16 * 0.1875 = 15.
// The echo unit is 24 + param / 4. The bands fit 14 * param / 64 with halves going to the even
// number: 3.5 becomes 4, but 10.5 becomes 10.
TEST(TrackEffectsTest, ParameterMappings) {
  struct Case {
    int param, band;
    float gainDb;
    int echoUnit;
  } cases[] = {{0, 0, 0.0f, 24}, {32, 7, 12.0f, 32}, {64, 14, 18.0f, 40}, {16, 4, 6.0f, 28}, {48, 10, 15.0f, 36}};
  for (const Case& c : cases) {
    EXPECT_EQ(TrackEffects::FilterBandFor(c.param), c.band) << c.param;
    EXPECT_FLOAT_EQ(TrackEffects::FilterGainDbFor(c.param), c.gainDb) << c.param;
    EXPECT_EQ(TrackEffects::EchoUnitFor(c.param), c.echoUnit) << c.param;
  }
}

TEST(TrackEffectsTest, FilterLeavesOnlyItsBandAndDropsTheDryPathAndTheToneComesBack) {
  DeckProcessor processor(44100, 2);
  processor.ApplyEq(50, 0, -40);  // the tone knobs, kept while the filter is on
  TrackEffects fx;
  fx.SetProcessor(&processor);
  fx.SetParamA(3, 64);  // +18 dB
  fx.SetParamB(3, 0);   // the 80 Hz band
  auto level = [&](double hz, bool filterOn) {
    fx.SetEffectOnAt(3, filterOn);
    const auto tone = test_signal::Tone(hz, 44100, 2, 22050, 10000);
    double rms = 0;
    for (int i = 0; i < 2; ++i) {
      for (uint32_t at = 0; at + 2048 <= tone.size() * 2; at += 2048) {
        const PcmBlock b = processor.Process(2, 16, 44100, Bytes(tone) + at, 2048);
        // Only the last block that returned sound counts, late in the second pass, when the
        // previous settings have died away. The calls share one processor, since a new one could
        // not show that the tone knobs survive the filter.
        if (b.bytes) rms = dsp_test::Rms(reinterpret_cast<const int16_t*>(b.data), b.bytes / 2);
      }
    }
    return rms;
  };
  const double lowEq = level(80, false), highEq = level(5000, false);
  // With the dry path gone, a tone far from the 80 Hz band nearly vanishes; one in it stays.
  EXPECT_LT(level(5000, true), 0.05 * highEq);
  EXPECT_GT(level(80, true), 0.5 * lowEq);
  // Off again: the tone knobs sound as before, nothing to apply again.
  EXPECT_NEAR(level(5000, false), highEq, 0.01 * highEq);
  EXPECT_NEAR(level(80, false), lowEq, 0.01 * lowEq);
  // The low knob at 50 means 3 dB; the filter's 18 dB must not show up here.
  EXPECT_FLOAT_EQ(processor.BandGainDb(0), 3.0f);
}

// A decoded "track" of silence with single values planted where the taps of
// the block at `position` read.
struct EchoFixture {
  static constexpr uint32_t kUnit = 32 * 2048;  // echoDelay 32
  uint32_t position = 4 * kUnit + 64;
  std::vector<uint8_t> track = std::vector<uint8_t>(4 * kUnit + 4096, 0);
  void Plant(uint32_t at, int16_t v) { std::memcpy(track.data() + at, &v, 2); }
  // Works on a copy of the block, so the track stays dry for the taps. pos + bytes must not pass
  // the end of the track.
  std::vector<int16_t> Run(TrackEffects& fx, uint32_t pos, uint32_t bytes = 64) {
    std::vector<uint8_t> block(track.begin() + pos, track.begin() + pos + bytes);
    fx.ApplyEcho(track.data(), pos, block.data(), bytes);
    return dsp_test::AsSamples(block.data(), bytes);
  }
};

// Full mix weighs the taps 32, 25, 19 and 12 sixty-fourths; half mix halves these and rounds down,
// 25 to 12. Tap 1 at full mix adds 640 * 25 / 64 = 250 to the dry 100. Knob B stays at 32, which
// makes the tap distance equal to kUnit.
TEST(TrackEffectsTest, EchoTapWeightsNearestFirst) {
  struct Case {
    int mix;
    int weights[4];
  } cases[] = {{64, {32, 25, 19, 12}}, {32, {16, 12, 9, 6}}, {0, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    for (int tap = 0; tap < 4; ++tap) {
      EchoFixture f;
      TrackEffects fx;
      fx.SetParamA(1, c.mix);
      // Sample 3 of the block hears tap `tap` of value 640: 640 x weight / 64 = 10 x weight.
      f.Plant(f.position + 6 - EchoFixture::kUnit * (tap + 1), 640);
      f.Plant(f.position + 6, 100);
      const auto out = f.Run(fx, f.position);
      EXPECT_EQ(out[3], 100 + 10 * c.weights[tap]) << "mix " << c.mix << ", tap " << tap;
      EXPECT_EQ(out[2], 0);
    }
  }
}

TEST(TrackEffectsTest, EchoWaitsUntilItsFarthestTapIsInTheTrack) {
  TrackEffects fx;
  fx.SetParamA(1, 64);
  fx.SetParamB(1, 64);  // d = 40
  const uint32_t unit = 40 * 2048;
  EchoFixture f;
  f.track.assign(4 * unit + 4096, 0);
  const auto noise = dsp_test::Noise(f.track.size() / 2, 3);
  std::memcpy(f.track.data(), noise.data(), f.track.size());
  const auto untouched = [&](uint32_t pos) {
    const auto out = f.Run(fx, pos);
    return std::equal(out.begin(), out.end(), reinterpret_cast<const int16_t*>(f.track.data() + pos));
  };
  // The farthest tap lies 4 * 40 * 2048 = 327680 bytes back. At exactly that position it would
  // land on the first byte of the track, yet the echo still waits; 4 bytes later it plays.
  EXPECT_TRUE(untouched(40 * 8192));
  EXPECT_TRUE(untouched(1000));
  EXPECT_FALSE(untouched(40 * 8192 + 4));
}

TEST(TrackEffectsTest, EchoClampsAndHandlesAnOddByteCount) {
  EchoFixture f;
  TrackEffects fx;
  fx.SetParamA(1, 64);
  for (int tap = 1; tap <= 4; ++tap) f.Plant(f.position - EchoFixture::kUnit * tap, 32767);
  f.Plant(f.position, 30000);
  f.Plant(f.position + 2, -30000);
  std::vector<uint8_t> block(f.track.begin() + f.position, f.track.begin() + f.position + 3);
  block.push_back(0x5a);  // a guard byte just past the block
  // Three bytes hold one whole sample. Its taps add about 45000 to 30000, so the sum has to stop
  // at 32767 instead of wrapping.
  fx.ApplyEcho(f.track.data(), f.position, block.data(), 3);
  const auto out = dsp_test::AsSamples(block.data(), 2);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(block[3], 0x5a);
}

// With amount = 0.9 * A / 64, feedback and wet are the amount in Q14 and dry is 1 / (1 + amount).
// A = 32 gives 0.45, hence 7372 and 16384 / 1.45 = 11299.
TEST(FlangerTest, AmountSetsFeedbackWetAndDryGains) {
  struct Case {
    int paramA, feedback, wet, dry;
  } cases[] = {{32, 7372, 7372, 11299}, {64, 14745, 14745, 8623}, {0, 0, 0, 16384}};
  for (const Case& c : cases) {
    TrackEffects fx;
    ASSERT_TRUE(fx.Start(44100, 2));
    fx.SetParamA(2, c.paramA);
    EXPECT_EQ(fx.flanger().FeedbackQ14(), c.feedback) << c.paramA;
    EXPECT_EQ(fx.flanger().DelayGainQ14(), c.wet) << c.paramA;
    EXPECT_EQ(fx.flanger().InGainQ14(), c.dry) << c.paramA;
  }
}

TEST(FlangerTest, StartNormalisesTheGainsAndBuildsTheSweep) {
  Flanger f;
  ASSERT_TRUE(f.Start(44100, 2));
  EXPECT_EQ(f.DelayGainQ14(), 6802);  // 0.71 / 1.71
  EXPECT_EQ(f.InGainQ14(), 9581);     // 1 / 1.71
  EXPECT_EQ(f.FeedbackQ14(), 0);
  ASSERT_EQ(f.LfoLength(), 44100);
  struct Entry {
    int32_t t, delay;
  } entries[] = {{0, 66}, {1, 66}, {125, 66}, {126, 67}, {11025, 110}, {22050, 66}, {33075, 22}, {44099, 66}};
  // The entries fit a triangle around 66, 44 samples up and down, rounded to the nearest sample.
  // It climbs 44 in 11025 steps, so the first change falls between t = 125 (66.499) and t = 126
  // (66.503).
  for (const Entry& e : entries) EXPECT_EQ(f.LfoEntry(e.t), e.delay) << "t " << e.t;
  int32_t lo = 1 << 30, hi = -1;
  for (int32_t t = 0; t < f.LfoLength(); ++t) {
    lo = std::min(lo, f.LfoEntry(t));
    hi = std::max(hi, f.LfoEntry(t));
  }
  EXPECT_EQ(lo, 22);
  EXPECT_EQ(hi, 110);
}

TEST(FlangerTest, StartRefusesWhatItCannotHold) {
  struct Case {
    int rate, channels;
    bool ok;
  } cases[] = {{44100, 3, false}, {44100, 1, true}, {192000, 2, true}, {400000, 2, false}, {0, 2, false}};
  for (const Case& c : cases) {
    Flanger f;
    EXPECT_EQ(f.Start(c.rate, c.channels), c.ok) << c.rate << " Hz, " << c.channels << " channels";
  }
}

// Sweeps slower than the table holds (including no tempo at all) run at the
// slowest sweep it holds.
TEST(FlangerTest, SweepSpeedIsLimitedByTheTable) {
  struct Case {
    double hz;
    int32_t length;
  } cases[] = {{2.0, 22050}, {0.25, 176400}, {0.1, 176400}, {0.0, 176400}, {-1.0, 176400}, {NAN, 176400}, {1e9, 1}};
  // The length is rate / hz, kept within 1..176400, the top being four seconds at 44100. 2 Hz
  // gives 22050, while 0.1 Hz would need 441000.
  for (const Case& c : cases) {
    Flanger f;
    ASSERT_TRUE(f.Start(44100, 2));
    f.SetSpeed(c.hz, 44100);
    EXPECT_EQ(f.LfoLength(), c.length) << c.hz << " Hz";
    std::vector<int16_t> block(1024, 1000), out(1024);
    f.Process(2, Bytes(block), reinterpret_cast<uint8_t*>(out.data()), 2048);
  }
}

TEST(FlangerTest, ParameterBSetsTheSweepDepth) {
  struct Case {
    int paramB;
    int32_t lo, hi;
  } cases[] = {{0, 22, 22}, {32, 22, 110}, {64, 22, 198}};
  // The low end stays at 22 and the top is 22 + 2.75 * B, so 64 reaches 198.
  for (const Case& c : cases) {
    TrackEffects fx;
    ASSERT_TRUE(fx.Start(44100, 2));
    fx.SetParamB(2, c.paramB);
    int32_t lo = 1 << 30, hi = -1;
    for (int32_t t = 0; t < fx.flanger().LfoLength(); ++t) {
      lo = std::min(lo, fx.flanger().LfoEntry(t));
      hi = std::max(hi, fx.flanger().LfoEntry(t));
    }
    EXPECT_EQ(lo, c.lo) << "B " << c.paramB;
    EXPECT_EQ(hi, c.hi) << "B " << c.paramB;
  }
}

// An impulse comes back dry at once and wet after the swept delay: 66 samples
// on the left at the start of the sweep, 110 on the right a quarter ahead.
TEST(FlangerTest, ImpulseReturnsAfterEachChannelsDelay) {
  Flanger f;
  ASSERT_TRUE(f.Start(44100, 2));
  std::vector<int16_t> in(2 * 256, 0), out(2 * 256);
  in[0] = in[1] = 16384;
  f.Process(2, Bytes(in), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(in.size() * 2));
  EXPECT_EQ(out[0], (9581 * 16384) >> 14);
  EXPECT_EQ(out[1], (9581 * 16384) >> 14);
  auto firstWet = [&](int ch) {
    for (size_t fr = 1; fr < 256; ++fr) {
      if (out[2 * fr + ch] != 0) return static_cast<int>(fr);
    }
    return -1;
  };
  // One sample of slack, because the sweep moves on while the impulse is being delayed.
  EXPECT_NEAR(firstWet(0), 66, 1);
  EXPECT_NEAR(firstWet(1), 110, 1);
}

TEST(FlangerTest, NoAmountIsTheDrySignalAndOffLeavesTheBlockAlone) {
  TrackEffects fx;
  ASSERT_TRUE(fx.Start(44100, 2));
  fx.SetParamA(2, 0);
  const auto noise = dsp_test::Noise(2048 * 8, 4);
  std::vector<uint8_t> block(Bytes(noise), Bytes(noise) + noise.size() * 2), effect(block.size());
  fx.SetEffectOnAt(2, true);
  const uint8_t* r = fx.ApplyForward(block.data(), 0, block.data(), effect.data(), 4095, 2);
  EXPECT_EQ(r, effect.data());
  // At amount 0 the dry gain is 16384, exactly one, so the copy is exact, the odd last byte
  // included.
  EXPECT_TRUE(std::equal(effect.begin(), effect.begin() + 4095, block.begin()));
  fx.SetEffectOnAt(2, false);
  EXPECT_EQ(fx.ApplyForward(block.data(), 0, block.data(), effect.data(), 4096, 2), block.data());
}

}  // namespace
