/*
 * Checks the deck's equaliser chain from single coefficients up to whole signals. The first tests
 * compare filter coefficients, band tables and gain conversions with fixed integers; the later
 * ones build a DeckProcessor, set its knobs and push sound through it, using RunDeck for signals
 * longer than one block. Level tests compare RMS values with a flat or zero-gain run, because even
 * flat settings play at a quarter of the input. A processor carries its settings from block to
 * block, so every run through RunDeck starts with a new one.
 */
#include "audio/deck_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/graphic_eq.h"
#include "audio/kill_filter.h"
#include "dsp_signals.h"
#include "tests/audio/tone.h"

using dsp_test::AsSamples;
using dsp_test::Bytes;

namespace {

constexpr uint32_t kBlock = 2048;

// Runs a whole signal through a processor in 2048-byte blocks; returns all output.
std::vector<int16_t> RunDeck(DeckProcessor& p, const std::vector<int16_t>& input, int channels = 2) {
  std::vector<int16_t> out;
  const uint32_t total = static_cast<uint32_t>(input.size() * 2);
  for (uint32_t at = 0; at < total; at += kBlock) {
    // The last block is cut to what is left. A call may return no bytes; what it does return is
    // copied before the next call.
    const PcmBlock b = p.Process(channels, 16, 44100, Bytes(input) + at, std::min(kBlock, total - at));
    const auto s = AsSamples(b.data, b.bytes);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// The integers fit k = exp(-2 pi hz / 44100) in Q14, rounded down. At 2500 Hz k is 0.7003, so b =
// 11474 and a = (1 - k) * 16384 = 4909. For the high-pass h2 is k and h0 is (1 + k) / 2, with h1 =
// -h0 so that a constant input cancels out.
TEST(KillFilterTest, CoefficientsAt44100) {
  struct LowCase {
    double hz;
    int32_t a, b;
  } lows[] = {{2500, 4909, 11474}, {250, 573, 15810}};
  for (const LowCase& c : lows) {
    KillLowPass f(c.hz, 44100);
    EXPECT_EQ(f.a(), c.a) << c.hz;
    EXPECT_EQ(f.b(), c.b) << c.hz;
  }
  struct HighCase {
    double hz;
    int32_t h0, h1, h2;
  } highs[] = {{600, 15712, -15712, 15041}, {6000, 11676, -11676, 6968}};
  for (const HighCase& c : highs) {
    KillHighPass f(c.hz, 44100);
    EXPECT_EQ(f.h0(), c.h0) << c.hz;
    EXPECT_EQ(f.h1(), c.h1) << c.hz;
    EXPECT_EQ(f.h2(), c.h2) << c.hz;
  }
}

TEST(GraphicEqTest, BandCoefficientsAt44100) {
  struct Case {
    int band;
    EqBandCoefficients c;
  } cases[] = {{7, {15852, 265, 31909}}, {0, {16340, 21, 32722}}};
  const EqBandCoefficients* table = GraphicEq::TableFor(44100);
  for (const Case& c : cases) {
    EXPECT_EQ(table[c.band].beta, c.c.beta) << GraphicEq::kBandHz[c.band] << " Hz";
    EXPECT_EQ(table[c.band].alpha, c.c.alpha) << GraphicEq::kBandHz[c.band] << " Hz";
    EXPECT_EQ(table[c.band].gamma, c.c.gamma) << GraphicEq::kBandHz[c.band] << " Hz";
  }
  // Every band has a root (a missing one would give all zeros).
  for (int rate : {44100, 48000}) {
    for (int b = 0; b < GraphicEq::kBandCount; ++b) EXPECT_GT(GraphicEq::TableFor(rate)[b].alpha, 0) << b;
  }
}

// Compares table addresses, so the fallback has to hand out the very same table, not an equal
// copy. The gamma check shows that the 48000 table differs in content too.
TEST(GraphicEqTest, OnlyFortyEightKiloHertzHasItsOwnTable) {
  EXPECT_NE(GraphicEq::TableFor(48000), GraphicEq::TableFor(44100));
  EXPECT_NE(GraphicEq::TableFor(48000)[7].gamma, GraphicEq::TableFor(44100)[7].gamma);
  for (int rate : {22050, 32000, 96000, 0}) EXPECT_EQ(GraphicEq::TableFor(rate), GraphicEq::TableFor(44100)) << rate;
}

// In the table -1 means "not checked". A band gain is 0 at 0 dB, while the preamplifier is a
// factor and stands at 16383 there. Its values fit 16384 * 2^(dB / 10): -100 dB gives 16384 / 1024
// = 16, and 3.6 dB gives 21027.
TEST(GraphicEqTest, GainConversions) {
  struct Case {
    float dB;
    int32_t band, preamp;
  } cases[] = {{0.0f, 0, 16383}, {6.0f, 2552, -1}, {-12.0f, -2553, -1}, {-100.0f, -1, 16}, {3.6f, -1, 21027}};
  for (const Case& c : cases) {
    if (c.band != -1) {
      EXPECT_EQ(GraphicEq::BandGainFromDb(c.dB), c.band) << c.dB << " dB";
    }
    if (c.preamp != -1) {
      EXPECT_EQ(GraphicEq::PreampFromDb(c.dB), c.preamp) << c.dB << " dB";
    }
  }
}

// SetTrim clamps to -100..100 and returns the value it kept. The cut is not linear in dB: -50
// gives the factor for -30 dB, but -100 gives 16, the factor for -100 dB.
TEST(DeckProcessorTest, TrimSetsThePreamplifier) {
  struct Case {
    int32_t trim, stored, preamp;
  } cases[] = {{-100, -100, 16}, {-150, -100, 16}, {100, 100, 21027}, {400, 100, 21027}, {0, 0, 16383}};
  for (const Case& c : cases) {
    DeckProcessor p(44100, 2);
    EXPECT_EQ(p.SetTrim(c.trim), c.stored);
    EXPECT_EQ(p.eq().PreampQ14(0), c.preamp) << "trim " << c.trim;
    EXPECT_EQ(p.eq().PreampQ14(1), c.preamp) << "trim " << c.trim;
  }
  // Each cut step lowers the level: -50 is 30 dB down.
  DeckProcessor p(44100, 2);
  p.SetTrim(-50);
  EXPECT_EQ(p.eq().PreampQ14(0), GraphicEq::PreampFromDb(-30.0f));
}

TEST(DeckProcessorTest, SetBandGainSkipsTinyChangesAndUnknownBands) {
  DeckProcessor p(44100, 2);
  p.SetBandGain(3.0f, 4);
  const int32_t q = p.eq().BandGainQ14(4, 1);
  EXPECT_EQ(q, GraphicEq::BandGainFromDb(3.0f));
  // A step of 0.00005 dB is dropped. EXPECT_FLOAT_EQ would notice a stored 3.00005, since it
  // tolerates only 4 ULPs, about 0.000001 at this size.
  p.SetBandGain(3.00005f, 4);
  EXPECT_FLOAT_EQ(p.BandGainDb(4), 3.0f);
  p.SetBandGain(3.5f, 4);
  EXPECT_FLOAT_EQ(p.BandGainDb(4), 3.5f);
  EXPECT_NE(p.eq().BandGainQ14(4, 0), q);
  for (int band : {32, -2, 1000}) {
    p.SetBandGain(6.0f, band);
    EXPECT_EQ(p.eq().PreampQ14(0), 16383) << band;
  }
}

TEST(DeckProcessorTest, FlatEqualiserPlaysAQuarterOfThePreamplifiedInput) {
  for (int channels : {1, 2}) {
    DeckProcessor p(44100, channels);
    p.ApplyEq(0, 0, 0);
    const auto input = dsp_test::Noise(44100 * channels, 5);
    const auto out = RunDeck(p, input, channels);
    ASSERT_GT(out.size(), 30000u);
    for (size_t i = 0; i < out.size(); ++i) {
      // Two separate shifts, each rounding down: 20000 becomes 19998 and then 4999, and -1 stays
      // -1. Matching from index 0 also shows that nothing is lost or delayed at the start.
      ASSERT_EQ(out[i], ((input[i] * 16383) >> 14) >> 2) << "sample " << i;
    }
  }
}

// The low knob fully down adds the 600 Hz high-pass to the -12 dB bands; one
// step above it does not, and a tone at the lowest band shows the difference.
TEST(DeckProcessorTest, LowKnobFullyDownSwitchesTheLowKill) {
  const auto tone = test_signal::Tone(80, 44100, 2, 44100, 20000);
  auto level = [&](float eqLow) {
    DeckProcessor p(44100, 2);
    p.ApplyEq(eqLow, 0, 0);
    const auto out = RunDeck(p, tone);
    // Only the second half counts, after the filters have settled.
    return dsp_test::Rms(out.data() + out.size() / 2, out.size() / 2);
  };
  const double at99 = level(-99), at100 = level(-100), flat = level(0);
  EXPECT_LT(at99, flat);  // the band cut alone
  EXPECT_GT(at99, 0.3 * flat);
  EXPECT_LT(at100, 0.2 * at99);  // plus the high-pass
}

TEST(DeckProcessorTest, KillsTakeOutTheirRange) {
  struct Case {
    float low, mid, high;
    double hz;
    bool removed;
  } cases[] = {
      {-100, 0, 0, 60, true},   {-100, 0, 0, 4000, false}, {0, 0, -100, 12000, true},
      {0, 0, -100, 200, false}, {0, -100, 0, 1200, true},  {0, -100, 0, 60, false},
  };
  for (const Case& c : cases) {
    const auto tone = test_signal::Tone(c.hz, 44100, 2, 44100, 20000);
    DeckProcessor flat(44100, 2), killed(44100, 2);
    flat.ApplyEq(0, 0, 0);
    killed.ApplyEq(c.low, c.mid, c.high);
    const auto a = RunDeck(flat, tone), b = RunDeck(killed, tone);
    // Measured against the flat run, so that the quarter level common to both cancels out.
    const double ratio =
        dsp_test::Rms(b.data() + b.size() / 2, b.size() / 2) / dsp_test::Rms(a.data() + a.size() / 2, a.size() / 2);
    if (c.removed) {
      EXPECT_LT(ratio, 0.35) << c.hz << " Hz, knobs " << c.low << "/" << c.mid << "/" << c.high;
    } else {
      EXPECT_GT(ratio, 0.5) << c.hz << " Hz, knobs " << c.low << "/" << c.mid << "/" << c.high;
    }
  }
}

TEST(DeckProcessorTest, AllThreeKnobsFullyDownAreSilence) {
  DeckProcessor p(44100, 2);
  p.ApplyEq(-100, -100, -100);
  const auto out = RunDeck(p, dsp_test::Noise(44100 * 2, 9));
  // Without this an empty output would pass the loop below.
  ASSERT_FALSE(out.empty());
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST(DeckProcessorTest, ABandBoostRaisesItsBandOnly) {
  auto level = [](double hz, float dB) {
    DeckProcessor p(44100, 2);
    p.SetBandGain(dB, 7);  // 1000 Hz
    const auto out = RunDeck(p, test_signal::Tone(hz, 44100, 2, 44100, 8000));
    return dsp_test::Rms(out.data() + out.size() / 2, out.size() / 2);
  };
  EXPECT_GT(level(1000, 6.0f), 1.5 * level(1000, 0.0f));
  EXPECT_LT(level(1000, -12.0f), 0.6 * level(1000, 0.0f));
  EXPECT_NEAR(level(100, 6.0f), level(100, 0.0f), 0.05 * level(100, 0.0f));
}

// A boosted or cut low band adds no DC offset: the 80 Hz band's feedback has
// a DC gain of about 8000, so any bias in its integer rounding would show.
TEST(DeckProcessorTest, LowBandGainsAddNoOffset) {
  const auto input = dsp_test::Noise(44100 * 2 * 2, 13);
  double inputMean = 0;
  for (int16_t s : input) inputMean += s;
  inputMean /= input.size();
  for (float dB : {-12.0f, 6.0f, 18.0f}) {
    DeckProcessor p(44100, 2);
    p.SetBandGain(dB, 0);
    const auto out = RunDeck(p, input);
    double mean = 0;
    for (int16_t s : out) mean += s;
    mean /= out.size();
    // The noise has a small mean of its own, and a quarter of it should remain. The two means may
    // cover slightly different spans, as out can be shorter than the input.
    EXPECT_NEAR(mean, inputMean / 4, 20) << dB << " dB";
  }
}

// The target is clamped to 0.01..16, so a negative one becomes the slowest forward rate.
// ScratchRate still reads 1 after the target is set and shows it once scratching is on and a block
// has gone through. That block comes back by address, not as a copy.
TEST(DeckProcessorTest, ScratchingPassesBlocksThroughAndTakesTheTargetRate) {
  struct Case {
    float target, rate;
  } cases[] = {{2.5f, 2.5f}, {20.0f, 16.0f}, {0.001f, 0.01f}, {-3.0f, 0.01f}};
  const auto noise = dsp_test::Noise(1024);
  for (const Case& c : cases) {
    DeckProcessor p(44100, 2);
    p.SetScratchTarget(c.target);
    EXPECT_FLOAT_EQ(p.ScratchRate(), 1.0f);
    p.SetScratching(true);
    const PcmBlock b = p.Process(2, 16, 44100, Bytes(noise), kBlock);
    EXPECT_EQ(b.data, Bytes(noise));
    EXPECT_EQ(b.bytes, kBlock);
    EXPECT_FLOAT_EQ(p.ScratchRate(), c.rate);
  }
}

// A deck built for stereo returns other formats by address and at full length; 16-bit mono counts
// as foreign here too.
TEST(DeckProcessorTest, ForeignFormatsPassThrough) {
  struct Case {
    int channels, bits;
  } cases[] = {{2, 8}, {2, 24}, {1, 16}, {6, 16}};
  const auto noise = dsp_test::Noise(1024);
  for (const Case& c : cases) {
    DeckProcessor p(44100, 2);
    const PcmBlock b = p.Process(c.channels, c.bits, 44100, Bytes(noise), 1000);
    EXPECT_EQ(b.data, Bytes(noise)) << c.channels << " x " << c.bits;
    EXPECT_EQ(b.bytes, 1000u);
  }
}

TEST(DeckProcessorTest, RatesWithoutTheirOwnTableUseThe44100Table) {
  const auto input = dsp_test::Noise(44100 * 2, 11);
  // RunDeck passes 44100 to Process in each run, so only the rate given to the constructor varies.
  auto run = [&](int rate) {
    DeckProcessor p(rate, 2);
    p.ApplyEq(60, -40, 30);  // no kill, so only the band tables differ between rates
    return RunDeck(p, input);
  };
  const auto at44100 = run(44100);
  EXPECT_EQ(run(22050), at44100);
  EXPECT_NE(run(48000), at44100);
}

}  // namespace
