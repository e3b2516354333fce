#include "audio/fixed_point.h"
#include "audio/peak_store.h"
#include "tests/common/recording_poster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFramesPerBlock = 512;  // 2048 bytes of 16-bit stereo
constexpr int kBlockBytes = static_cast<int>(audio::kBlockBytes);

// Feeds interleaved stereo PCM block by block, as the track's decoder does.
void FeedPcm(PeakStore& store, const std::vector<int16_t>& pcm) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * sizeof(int16_t);
  for (size_t at = 0; at < total; at += kBlockBytes) {
    int16_t peaks[2];
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlockBytes, total - at));
    if (MakeBlockPeaks(bytes + at, n, 4, peaks)) store.AddPeaks(peaks, 2);
  }
}

// A click track: a 50 ms decaying 150 Hz burst, like a kick drum, on every beat over
// quiet noise. (A bare 10 ms click at 174 BPM is found at half tempo: its onsets are
// narrower than the drift of a whole-value period against a beat of 59.4 values.)
std::vector<int16_t> ClickTrack(double bpm, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> pcm(frames * 2);
  const double beatFrames = kRate * 60.0 / bpm;
  uint32_t noise = 12345;
  for (size_t f = 0; f < frames; ++f) {
    const double sinceBeat = std::fmod(static_cast<double>(f), beatFrames);
    double v = 0;
    if (sinceBeat < 2205) {
      v = 20000.0 * std::exp(-sinceBeat / 600.0) * std::sin(2 * std::numbers::pi * 150 * sinceBeat / kRate);
    }
    noise = noise * 1664525u + 1013904223u;
    v += static_cast<int>(noise >> 24) - 128;  // +-128: a noise floor, not silence
    pcm[2 * f] = pcm[2 * f + 1] = static_cast<int16_t>(v);
  }
  return pcm;
}

// Peak values of a pulse every `period` values, two per call as a track hands them.
void FeedPulses(PeakStore& store, int period, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 2) {
    const int16_t pair[2] = {static_cast<int16_t>(i % period == 0 ? 15000 : 300),
                             static_cast<int16_t>((i + 1) % period == 0 ? 15000 : 300)};
    store.AddPeaks(pair, 2);
  }
}

uint32_t ValuesOfSeconds(double seconds) {
  const uint32_t blocks = static_cast<uint32_t>(seconds * kRate / kFramesPerBlock);
  return blocks * 2;
}

TEST(TempoPeakStore, EstimatesRunAsTheTrackGrows) {
  struct Case {
    double seconds;
    int estimates;
    bool final;
  } cases[] = {
      // Estimate k runs once more than 2000 + 600 (k - 1) values exist: after about
      // 11.6, 15.1, 18.6, 22.1, 25.5 s; the final one after 5000 values, 29.0 s.
      {11.5, 0, false}, {11.7, 1, false}, {17.0, 2, false}, {20.0, 3, false},
      {25.0, 4, false}, {28.5, 5, false}, {29.2, 6, true},  {60.0, 6, true},
  };
  for (const Case& c : cases) {
    PeakStore store;
    RecordingPoster poster;
    store.SetPoster(&poster);
    store.SetDeckIndex(1);
    FeedPulses(store, 86, ValuesOfSeconds(c.seconds));
    EXPECT_EQ(store.estimatesRun(), c.estimates) << c.seconds << " s";
    EXPECT_EQ(store.analysisDone(), c.final) << c.seconds << " s";
    if (c.estimates > 0) {
      EXPECT_EQ(store.bpm(), 120) << c.seconds << " s";
      EXPECT_EQ(store.beatPoints(), 86);
      EXPECT_EQ(store.beatLengthMs(), 499);
    }
    ASSERT_EQ(poster.posts().size(), c.final ? 1u : 0u) << c.seconds << " s";
    if (c.final) {
      EXPECT_EQ(poster.posts()[0].id, 1048u);
      EXPECT_EQ(poster.posts()[0].wParam, 22);
      EXPECT_EQ(poster.posts()[0].lParam, 1);
    }
  }
}

TEST(TempoPeakStore, ClickTracksComeOutAtTheirTempo) {
  for (double bpm : {90.0, 120.0, 128.0, 140.0, 174.0}) {
    PeakStore store;
    RecordingPoster poster;
    store.SetPoster(&poster);
    FeedPcm(store, ClickTrack(bpm, 30.0));
    ASSERT_TRUE(store.analysisDone()) << bpm;
    ASSERT_EQ(poster.posts().size(), 1u) << bpm;
    // The search works in whole periods of peak values, so a tempo between two
    // periods comes out as the tempo of one of its two neighbours.
    const double exact = tempo::kValuesPerMinute / bpm;
    const float slower = tempo::BpmFromPeriod(static_cast<int>(std::ceil(exact)));
    const float faster = tempo::BpmFromPeriod(static_cast<int>(std::floor(exact)));
    EXPECT_TRUE(store.bpm() == slower || store.bpm() == faster)
        << bpm << " BPM came out as " << store.bpm() << ", expected " << slower << " or " << faster;
    EXPECT_NEAR(store.bpm(), bpm, 1.5) << bpm;
  }
}

TEST(TempoPeakStore, KnownTempoStopsTheAnalysis) {
  PeakStore store;
  RecordingPoster poster;
  store.SetPoster(&poster);
  FeedPulses(store, 86, 1500);
  store.SetKnownTempo(97.5f);
  FeedPulses(store, 86, 6000);
  EXPECT_EQ(store.estimatesRun(), 0);
  EXPECT_EQ(store.bpm(), 97.5f);
  EXPECT_TRUE(store.analysisDone());
  EXPECT_TRUE(poster.posts().empty());  // the console announces a known tempo itself
  EXPECT_EQ(store.peakCount(), 7500u);
}

// A stored tempo brings its own beat grid: sync and the beat search must not
// use the period of the track analysed before on this deck.
TEST(TempoPeakStore, AKnownTempoSetsTheBeatGridOfTheNewTrack) {
  PeakStore store;
  FeedPulses(store, 86, 6000);  // the previous track: 120 BPM, analysed
  ASSERT_EQ(store.beatPoints(), 86);
  struct Case {
    float bpm;
    int points;
    int32_t beatMs;
  };
  for (const Case c : {Case{126.0f, 82, 476}, Case{174.25f, 59, 344}, Case{75.0f, 138, 800}}) {
    store.Reset();
    store.SetKnownTempo(c.bpm);
    EXPECT_EQ(store.beatPoints(), c.points) << c.bpm;
    EXPECT_EQ(store.beatLengthMs(), c.beatMs) << c.bpm;
  }
}

TEST(TempoPeakStore, SilentTrackKeepsItsTempoAndAnnouncesNothing) {
  PeakStore store;
  RecordingPoster poster;
  store.SetPoster(&poster);
  FeedPulses(store, 86, 3000);  // a tempo from the first windows
  store.Reset();
  const std::vector<int16_t> silence(2, 0);
  for (int i = 0; i < 3000; ++i) store.AddPeaks(silence.data(), 2);
  EXPECT_EQ(store.estimatesRun(), 6);
  EXPECT_EQ(store.estimates(), (std::array<float, 6>{}));
  EXPECT_TRUE(store.analysisDone());
  EXPECT_EQ(store.bpm(), 120);  // the previous track's tempo, untouched by silence
  EXPECT_TRUE(poster.posts().empty());
}

TEST(TempoPeakStore, SilentStretchIsLeftOutOfTheFinalTempo) {
  PeakStore store;
  std::vector<int16_t> values(6000, 0);
  for (size_t i = 3300; i < values.size(); i += 74) values[i] = 15000;  // 140 BPM from 19 s
  for (size_t i = 0; i < values.size(); i += 2) store.AddPeaks(&values[i], 2);
  const auto est = store.estimates();
  EXPECT_EQ(est[0], 0);
  EXPECT_EQ(est[1], 0);
  EXPECT_EQ(est[2], 0);
  EXPECT_EQ(est[3], 140);
  EXPECT_EQ(store.bpm(), 140);
}

TEST(TempoPeakStore, ResetClearsValuesAndKeepsTheTempo) {
  PeakStore store;
  FeedPulses(store, 74, 5200);
  ASSERT_TRUE(store.analysisDone());
  store.SetDecodeDone();
  store.Reset();
  EXPECT_EQ(store.peakCount(), 0u);
  EXPECT_FALSE(store.analysisDone());
  EXPECT_FALSE(store.decodeDone());
  EXPECT_EQ(store.estimatesRun(), 0);
  EXPECT_EQ(store.bpm(), 140);
  for (uint32_t i = 0; i < 5200; ++i) ASSERT_EQ(store.values()[i], 0) << i;
}

TEST(TempoPeakStore, DropsValuesBeyondItsCapacity) {
  PeakStore store;
  std::vector<int16_t> many(PeakStore::kCapacity - 1, 100);
  store.AddPeaks(many.data(), static_cast<int>(many.size()));
  const int16_t pair[2] = {7, 8};
  store.AddPeaks(pair, 2);
  EXPECT_EQ(store.peakCount(), PeakStore::kCapacity);
  EXPECT_EQ(store.values()[PeakStore::kCapacity - 1], 7);
  store.AddPeaks(pair, 2);
  EXPECT_EQ(store.peakCount(), PeakStore::kCapacity);
}

TEST(TempoPeakStore, BlockTimeSetsThePointRate) {
  struct Case {
    float msPerBlock;
    int pointsPerSecond;
  } cases[] = {{11.609977f, 172} /* 44.1 kHz stereo */,
               {10.666667f, 187} /* 48 kHz stereo */,
               {23.219955f, 86} /* 44.1 kHz mono */,
               {5.804989f, 344} /* 88.2 kHz stereo */};
  for (const Case& c : cases) {
    PeakStore store;
    store.SetBlockTime(c.msPerBlock);
    EXPECT_EQ(store.pointsPerSecond(), c.pointsPerSecond) << c.msPerBlock;
  }
}

TEST(TempoNextBeat, FindsTheStrongestBeatWithinOnePeriod) {
  // 1000 ms is peak index 172 (1000 / 11.609978 * 2 = 172.27). With the starting
  // beat period of 60 values, onsets at the third value of each period win.
  struct Case {
    int offset;          // onset offset from index 172
    int32_t expectedMs;  // truncate((172 + offset) * 11.609978 / 2)
  } cases[] = {{2, 1010}, {0, 998}, {59, 1340}, {30, 1172}};
  for (const Case& c : cases) {
    PeakStore store;
    ASSERT_EQ(store.beatPoints(), 60);
    std::vector<int16_t> values(800, 200);
    for (int k = 0; k < 3; ++k) values[172 + c.offset + 60 * k] = 20000;
    values[172 + (c.offset + 31) % 60] = 9000;  // a single weaker onset elsewhere
    for (size_t i = 0; i < values.size(); i += 2) store.AddPeaks(&values[i], 2);
    EXPECT_EQ(store.NextBeat(1000), c.expectedMs) << c.offset;
  }
}

TEST(TempoNextBeat, CountsValuesNotYetStoredAsSilence) {
  PeakStore store;
  std::vector<int16_t> values(400, 0);
  values[180] = 20000;  // only one onset stored; beyond 400 nothing is known yet
  store.AddPeaks(values.data(), 400);
  // From index 172 the onset at 180 is the only candidate: 8 values later.
  EXPECT_EQ(store.NextBeat(1000), 1044);    // index 180: 180 * 11.609978 / 2 = 1044.9
  EXPECT_EQ(store.NextBeat(60000), 59994);  // index 10335, nothing stored: offset 0
}

TEST(TempoBlockPeaks, MeanMagnitudeOfTheFirstChannelPerHalf) {
  struct Case {
    int16_t firstHalfLeft, secondHalfLeft, right;
    uint32_t bytes;
    int16_t peak0, peak1;
  } cases[] = {
      {1000, -1000, 0, 2048, 1500, 1500},  // 1.5 x the mean magnitude
      {0, 0, 30000, 2048, 0, 0},           // the second channel is not looked at
      {30000, 100, 0, 2048, 32767, 150},   // clamped
      {-32768, -32768, 0, 2048, 32767, 32767},
      {874, 873, 0, 2048, 1311, 1309},  // integer steps: 874*2*256/512*3/2
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm(c.bytes / 2);
    const size_t frames = c.bytes / 4;
    for (size_t f = 0; f < frames; ++f) {
      pcm[2 * f] = f < frames / 2 ? c.firstHalfLeft : c.secondHalfLeft;
      pcm[2 * f + 1] = c.right;
    }
    int16_t peaks[2] = {-1, -1};
    ASSERT_TRUE(MakeBlockPeaks(reinterpret_cast<const uint8_t*>(pcm.data()), c.bytes, 4, peaks));
    EXPECT_EQ(peaks[0], c.peak0) << c.firstHalfLeft;
    EXPECT_EQ(peaks[1], c.peak1) << c.secondHalfLeft;
  }
}

TEST(TempoBlockPeaks, ShortTailsMakeNoPeaksAndOddFramesStayAligned) {
  std::vector<int16_t> pcm(1024, 4000);
  int16_t peaks[2];
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  EXPECT_FALSE(MakeBlockPeaks(bytes, 128, 4, peaks));
  EXPECT_FALSE(MakeBlockPeaks(bytes, 0, 4, peaks));
  ASSERT_TRUE(MakeBlockPeaks(bytes, 132, 4, peaks));  // 33 frames: halves of 16
  EXPECT_EQ(peaks[0], 16 * 4000 * 2 / 33 * 3 / 2);
  // Mono, 65 frames: the second half starts at frame 32, not in the middle of a sample.
  for (size_t i = 32; i < 65; ++i) pcm[i] = -4000;
  ASSERT_TRUE(MakeBlockPeaks(bytes, 130, 2, peaks));
  EXPECT_EQ(peaks[1], 32 * 4000 * 2 / 65 * 3 / 2);
}

}  // namespace
