#include "audio/deck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/peak_store.h"
#include "audio/time_stretcher.h"
#include "audio/track.h"
#include "platform/clock.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/recording_view.h"
#include "tests/audio/tone.h"

namespace {

using fixtures::kRate;
using fixtures::RecordingDevice;
using Record = RecordingDevice::Record;

constexpr uint32_t kBlock = audio::kBlockBytes;

// A deck on a decoded WAV with recording outputs, built as the engine builds one.
// Console time runs fast so that the deck's rests after the end take little time.
class DeckTest : public ::testing::Test {
 protected:
  DeckTest() { platform::SetTimeScale(50); }
  ~DeckTest() override {
    deck.reset();
    track.reset();
    platform::SetTimeScale(1);
  }

  void Load(double seconds, int routing = Deck::kMainAndCue, bool completes = true) {
    LoadSamples(test_signal::Tone(1000, kRate, 2, test_signal::FramesIn(seconds, kRate), 8000), routing, completes);
  }
  void LoadSamples(const std::vector<int16_t>& stereo, int routing = Deck::kMainAndCue, bool completes = true) {
    if (!completes) {
      outputs.main = std::make_shared<RecordingDevice>(false);
      platform::SetWaveOutput(0, outputs.main);
    }
    buffer = std::make_unique<uint8_t[]>(kBufferBytes);
    track = std::make_unique<Track>(&poster, root.Wav("t.wav", 2, kRate, stereo), buffer.get(), kBufferBytes, &peaks, 0,
                                    &view);
    ASSERT_TRUE(track->usable());
    deck = std::make_unique<Deck>(&poster, routing, track.get(), 1);
    track->SetProcessor(&deck->processor());
    ASSERT_TRUE(track->WaitUntilDecoded(fixtures::kWaitMs));
  }
  // Waits until the main output has been paused `n` times in all.
  void WaitForPauses(int n) {
    ASSERT_TRUE(outputs.main->WaitUntil([n](const Record& r) { return r.pauses >= n; })) << "deck never paused";
  }

  static constexpr uint32_t kBufferBytes = 1200 * kBlock;  // 13.9 s
  fixtures::DeviceFolder root;
  fixtures::RecordingOutputs outputs;
  RecordingPoster poster;
  std::unique_ptr<uint8_t[]> buffer;
  PeakStore peaks;
  RecordingView view;
  std::unique_ptr<Track> track;
  std::unique_ptr<Deck> deck;
};

TEST_F(DeckTest, PitchSettersClampAndCycle) {
  Load(0.2);
  struct PitchCase {
    float in, stored;
  } pitches[] = {{2000, 1600}, {-150, -99}, {12.5f, 12.5f}, {-99, -99}};
  for (const PitchCase& c : pitches) {
    deck->SetPitch(c.in, false);
    EXPECT_EQ(deck->pitch(), c.stored) << c.in;
    EXPECT_EQ(deck->pitchTarget(), c.stored) << c.in;
  }
  deck->SetPitchSlider(70);
  EXPECT_EQ(deck->pitchSlider(), 50);
  deck->SetPitchSlider(-70);
  EXPECT_EQ(deck->pitchSlider(), -50);
  deck->SetPitchRange(80);
  EXPECT_EQ(deck->pitchRange(), 50);
  deck->SetPitchRange(-3);
  EXPECT_EQ(deck->pitchRange(), 0);

  struct RangeCase {
    float from, to;
  } ranges[] = {{6, 12}, {12, 25}, {25, 50}, {50, 6}, {7, 6}, {0, 6}};
  for (const RangeCase& c : ranges) {
    deck->SetPitchRange(c.from);
    deck->CyclePitchRange();
    EXPECT_EQ(deck->pitchRange(), c.to) << c.from;
  }
}

TEST_F(DeckTest, VolumeWordsFollowTheFaderCurve) {
  struct Case {
    int32_t gain, volume;
    uint32_t level;
  } cases[] = {{100, 100, 64784}, {100, 0, 0}, {0, 100, 0}, {50, 100, 32392}, {150, 120, 64784}};
  for (const Case& c : cases) {
    EXPECT_EQ(Deck::VolumeWord(c.gain, c.volume), c.level * 0x10001u) << c.gain << "/" << c.volume;
  }
  // 0.06 dB per step below full: -5.94 dB at 1, -3 dB at 50.
  const auto dB = [](int v) { return 20 * std::log10((Deck::VolumeWord(100, v) & 0xFFFF) / 64784.0); };
  EXPECT_NEAR(dB(1), -5.94, 0.01);
  EXPECT_NEAR(dB(50), -3.0, 0.01);

  Load(0.2);
  deck->SetVolume(0);
  EXPECT_EQ(outputs.main->Snapshot().volume, 0u);
  deck->SetVolume(100);
  EXPECT_EQ(outputs.main->Snapshot().volume, 64784u * 0x10001u);
  deck->SetCrossfaderGain(50);
  EXPECT_EQ(outputs.main->Snapshot().volume, 32392u * 0x10001u);
  deck->SetMonitorGain(0);
  EXPECT_EQ(outputs.monitor->Snapshot().volume, 0u);
}

TEST_F(DeckTest, PlayStepsPlaysThatManyBlocksAndPauses) {
  Load(1.0);
  EXPECT_TRUE(deck->paused());
  deck->PlaySteps(3);
  WaitForPauses(1);
  EXPECT_TRUE(deck->paused());
  EXPECT_FALSE(deck->playing());
  EXPECT_EQ(track->position(), 3 * kBlock);
  EXPECT_EQ(deck->playSteps(), 0);
}

std::vector<int16_t> PositionCoded(size_t frames);

// The stretcher is fed its sequence and search windows in the same step (six
// blocks read at once), so a key-locked deck does not hold back its first
// sequence, and an unlocked one does not use the stretcher at all: either way
// the first block played is the one where the deck stands.
class FirstBlockTest : public DeckTest, public testing::WithParamInterface<bool> {};

TEST_P(FirstBlockTest, PlaysAtOnceFromWhereTheDeckStands) {
  const bool keyLock = GetParam();
  LoadSamples(PositionCoded(3 * kRate));
  deck->SetPitchEnabled(true);
  deck->SetKeyLock(keyLock);
  ASSERT_TRUE(deck->SeekTo(1000));
  const uint32_t from = track->position();
  deck->PlaySteps(1);
  WaitForPauses(1);
  const std::vector<uint8_t> pcm = outputs.main->Snapshot().pcm;
  ASSERT_EQ(pcm.size(), kBlock);
  int16_t first[2];
  std::memcpy(first, pcm.data(), sizeof first);
  // The flat equaliser plays a quarter of each sample: the frame number, quartered.
  EXPECT_NEAR(first[0], static_cast<int16_t>((from / 4) & 0x7FFF) / 4, 1);
  EXPECT_EQ(track->position(), from + (keyLock ? 6u : 1u) * kBlock);
}

INSTANTIATE_TEST_SUITE_P(KeyLock, FirstBlockTest, testing::Bool());

TEST_F(DeckTest, PitchRampMovesAFifthOfAPercentPerStep) {
  Load(2.0);
  deck->SetPitch(-25, true);
  EXPECT_EQ(deck->pitch(), 0);
  deck->PlaySteps(124);
  WaitForPauses(1);
  EXPECT_NEAR(deck->pitch(), -24.8f, 1e-3);
  EXPECT_TRUE(deck->pitchRamp());
  deck->PlaySteps(1);
  WaitForPauses(2);
  EXPECT_EQ(deck->pitch(), -25.0f);
  EXPECT_FALSE(deck->pitchRamp());
  EXPECT_EQ(outputs.main->Snapshot().rateQ16, WaveOut::RateToFixed(0.75f));
  EXPECT_EQ(outputs.monitor->Snapshot().rateQ16, WaveOut::RateToFixed(0.75f));
}

TEST_F(DeckTest, KeyLockKeepsTheRateAndStretchesInstead) {
  Load(1.0);
  deck->SetPitch(5, false);
  deck->PlaySteps(1);
  WaitForPauses(1);
  const uint32_t rate105 = WaveOut::RateToFixed(1.05f);
  EXPECT_EQ(outputs.main->Snapshot().rateQ16, rate105);

  deck->SetKeyLock(true);
  EXPECT_EQ(deck->keyLockPitch(), 5);
  deck->SetPitch(8, false);
  deck->PlaySteps(1);
  WaitForPauses(2);
  EXPECT_EQ(outputs.main->Snapshot().rateQ16, rate105);
  EXPECT_FLOAT_EQ(deck->playbackRate(), 1.05f);
  EXPECT_FLOAT_EQ(deck->processor().stretcher().Ratio(), 1.05f / 1.08f);

  // Pitch off returns everything to normal speed, key lock or not.
  deck->SetPitchEnabled(false);
  EXPECT_EQ(outputs.main->Snapshot().rateQ16, 0x10000u);
  EXPECT_EQ(outputs.monitor->Snapshot().rateQ16, 0x10000u);
  EXPECT_EQ(deck->pitch(), 0);
  EXPECT_EQ(deck->pitchTarget(), 0);
  EXPECT_EQ(deck->pitchSlider(), 0);
  EXPECT_EQ(deck->keyLockPitch(), 0);
  EXPECT_EQ(deck->processor().stretcher().Ratio(), 1.0f);
}

TEST_F(DeckTest, CueNeedsTheMixRouting) {
  Load(0.2, Deck::kMainOnly);
  deck->SetCue(true);
  EXPECT_FALSE(deck->cueOn());
}

TEST_F(DeckTest, RoutingChoosesTheOutputs) {
  struct Case {
    int routing;
    bool cue;
    bool main, monitor;
  } cases[] = {{Deck::kMainOnly, false, true, false},
               {Deck::kMonitorOnly, false, false, true},
               {Deck::kMainAndCue, false, true, false},
               {Deck::kMainAndCue, true, true, true}};
  for (const Case& c : cases) {
    deck.reset();
    track.reset();
    outputs.main = std::make_shared<RecordingDevice>();
    outputs.monitor = std::make_shared<RecordingDevice>();
    platform::SetWaveOutput(0, outputs.main);
    platform::SetWaveOutput(1, outputs.monitor);
    Load(1.0, c.routing);
    deck->SetCue(c.cue);
    deck->PlaySteps(20);
    // Whichever output the deck pauses, the main one is always paused too.
    WaitForPauses(1);
    EXPECT_EQ(outputs.main->Snapshot().pcm.empty(), !c.main) << c.routing << "/" << c.cue;
    EXPECT_EQ(outputs.monitor->Snapshot().pcm.empty(), !c.monitor) << c.routing << "/" << c.cue;
  }
}

TEST_F(DeckTest, TheEndOfADecodedTrackRewindsNotifiesOnceAndPauses) {
  Load(0.3);
  ASSERT_TRUE(deck->Play());
  EXPECT_EQ(poster.WaitFor(WM_DECK_NOTIFY, kDeckTrackEnd), 1);
  WaitForPauses(1);
  EXPECT_TRUE(deck->paused());
  EXPECT_EQ(track->position(), 0u);
  EXPECT_EQ(poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd), 1);
  EXPECT_EQ(poster.posts().front().lParam, 1);  // the deck number
}

TEST_F(DeckTest, PlayingBackwardIntoTheStartCountsAsTheEnd) {
  Load(0.5);
  ASSERT_TRUE(deck->SeekTo(60));  // block 5
  deck->SetForward(false);
  ASSERT_TRUE(deck->Play());
  EXPECT_EQ(poster.WaitFor(WM_DECK_NOTIFY, kDeckTrackEnd), 1);
  WaitForPauses(1);
  EXPECT_EQ(track->position(), 0u);
}

// Stereo audio whose every frame names itself: left the low 15 bits of the frame
// number, right the bits above.
std::vector<int16_t> PositionCoded(size_t frames) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<int16_t>(i & 0x7FFF);
    s[2 * i + 1] = static_cast<int16_t>(i >> 15);
  }
  return s;
}

// Notes the first frame of every block the deck reads (its recorder duty hands
// over each raw block).
class BlockStarts : public DeckRecorder {
 public:
  void AppendFromDeck(int, const uint8_t* pcm, uint32_t bytes) override {
    if (bytes < 4) return;
    int16_t frame[2];
    std::memcpy(frame, pcm, sizeof frame);
    std::lock_guard<std::mutex> hold(mutex_);
    starts_.push_back(static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 15);
    changed_.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return starts_.size();
  }
  // Waits for the blocks read after the first `from`. Returns: whether one of
  // the next `within` starts at `frame`.
  bool StartsSoon(size_t from, uint32_t frame, size_t within) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(5), [&] { return starts_.size() >= from + within; });
    const auto begin = starts_.begin() + static_cast<std::ptrdiff_t>(std::min(from, starts_.size()));
    const auto end = starts_.begin() + static_cast<std::ptrdiff_t>(std::min(from + within, starts_.size()));
    return std::find(begin, end, frame) != end;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> starts_;
};

TEST_F(DeckTest, EverySeekWhilePlayingTakesEffect) {
  // The seeks come from this thread while the playback thread reads block after
  // block as fast as the outputs take them; a seek landing inside a read must
  // still move the next block. A short, varying pause before each seek spreads
  // the seeks over the playback thread's whole step.
  LoadSamples(PositionCoded(5 * kRate));
  // A silent echo and the filter's band set-up leave each block as it was read
  // but make the read take as long as it does with effects on.
  track->effects().SetParamA(TrackEffects::kEcho, 0);
  track->effects().SetEffectOnAt(TrackEffects::kEcho, true);
  track->effects().SetEffectOnAt(TrackEffects::kFilter, true);
  BlockStarts starts;
  deck->SetRecorder(&starts);
  ASSERT_TRUE(deck->Play());
  int checked = 0, pauses = 0;
  for (int k = 0; k < 2000; ++k) {
    std::atomic<int> spin{(k * 7919) % 3000};
    while (spin.fetch_sub(1, std::memory_order_relaxed) > 0) {}
    const int32_t ms = 1600 + (k * 373) % 1000;  // past 1.5 s, where the echo's taps exist
    auto block = static_cast<uint32_t>(static_cast<float>(ms) / track->msPerBlock());
    if (static_cast<int32_t>(static_cast<float>(block + 1) * track->msPerBlock()) <= ms) ++block;
    const uint32_t frame = block * (kBlock / 4);
    const int ends = poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd);
    const size_t before = starts.Count();
    ASSERT_TRUE(deck->SeekTo(ms));
    const size_t after = starts.Count();
    // Blocks noted while this thread made the seek (it may have been held up
    // for several), then the one read when the seek landed, then the seek's.
    const bool seen = starts.StartsSoon(before, frame, after - before + 2);
    if (poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd) != ends) {
      // This thread was held up so long that the deck played to the end, and
      // its rewind to 0 came after the seek: start again, this seek proves nothing.
      WaitForPauses(++pauses);
      ASSERT_TRUE(deck->Play());
      continue;
    }
    ASSERT_TRUE(seen) << "seek " << k << " to " << ms << " ms was lost";
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  deck.reset();  // joins the playback thread before `starts` goes
}

// Notes the earliest frame the deck reads from.
class EarliestRead : public DeckRecorder {
 public:
  void AppendFromDeck(int, const uint8_t* pcm, uint32_t bytes) override {
    if (bytes < 4) return;
    int16_t frame[2];
    std::memcpy(frame, pcm, sizeof frame);
    const uint32_t at = static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 15;
    uint32_t seen = earliest_.load(std::memory_order_relaxed);
    while (at < seen && !earliest_.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {}
    reads_.fetch_add(1, std::memory_order_relaxed);
  }
  uint32_t Earliest() const { return earliest_.load(std::memory_order_relaxed); }
  uint64_t Reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> earliest_{UINT32_MAX};
  std::atomic<uint64_t> reads_{0};
};

TEST_F(DeckTest, LoopChangesWhilePlayingNeverSendTheDeckOutsideItsLoop) {
  // The loop is exited and engaged again from this thread thousands of times
  // while the playback thread checks it every block, as fast as the outputs
  // take them: no block may ever come from before the loop (an exit that the
  // check half-saw would jump to the start of the track).
  LoadSamples(PositionCoded(10 * kRate));
  ASSERT_TRUE(deck->SeekTo(4000));
  const uint32_t loopInFrame = 4000 * kRate / 1000 - 512;  // the block that holds 4000 ms
  EarliestRead reads;
  ASSERT_TRUE(deck->Play());
  deck->LoopIn();
  ASSERT_GE(deck->loopIn(), 4000);
  while (track->positionMs() < deck->loopIn() + 300) std::this_thread::yield();
  deck->LoopOut();
  ASSERT_TRUE(deck->loopActive());
  deck->SetRecorder(&reads);
  // Thousands of changes, and at least as many blocks read meanwhile.
  int ends = poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd), pauses = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; k < 100000 || reads.Reads() < 3000; ++k) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the deck stopped reading";
    if (poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd) != ends) {
      // This thread was held up so long that the deck played past the loop to
      // the end (it rewinds to 0 without reading there): back into the loop.
      WaitForPauses(++pauses);
      ends = poster.Count(WM_DECK_NOTIFY, kDeckTrackEnd);
      if (!deck->loopActive()) deck->Reloop();
      ASSERT_TRUE(deck->SeekTo(deck->loopIn()));
      ASSERT_TRUE(deck->Play());
    }
    std::atomic<int> spin{
        static_cast<int>(static_cast<int64_t>(k) * 7919 % 200)};  // spread the changes over the playback thread's step
    while (spin.fetch_sub(1, std::memory_order_relaxed) > 0) {}
    if (k % 2 == 0) {
      deck->LoopOut();  // exit: the points go to the saved pair
      ASSERT_FALSE(deck->loopActive());
    } else {
      deck->Reloop();  // engaged again, from its start
      ASSERT_TRUE(deck->loopActive());
    }
  }
  deck->SetRecorder(nullptr);
  EXPECT_GE(reads.Earliest(), loopInFrame) << "the deck jumped before the loop";
  deck.reset();  // joins the playback thread before `reads` goes
}

TEST_F(DeckTest, DestroyingADeckWhoseDeviceStalledReturns) {
  Load(1.0, Deck::kMainAndCue, /*completes=*/false);
  ASSERT_TRUE(deck->Play());
  // The ring fills and the playback thread blocks waiting for room.
  ASSERT_TRUE(outputs.main->WaitUntil(
      [](const Record& r) { return r.queued >= Deck::kDefaultOutputBlocks * Deck::kBuffersPerBlock; }));
  deck->StopThread();
  deck.reset();  // must not hang
  SUCCEED();
}

TEST_F(DeckTest, SettingsRoundTrip) {
  Load(0.2);
  DeckSettings in = DeckSettings::Defaults();
  in.words[DeckSettings::kJogMode] = 3;
  in.SetFloatAt(DeckSettings::kPitch, 4.5f);
  in.words[DeckSettings::kPitchEnabled] = 1;
  in.SetFloatAt(DeckSettings::kPitchRange, 25.0f);
  in.SetFloatAt(DeckSettings::kPitchSlider, -7.25f);
  in.words[DeckSettings::kCrossfaderGain] = 40;
  in.words[DeckSettings::kVolume] = 80;
  in.words[DeckSettings::kMonitorVolume] = 20;
  in.words[DeckSettings::kTrim] = -30;
  in.words[DeckSettings::kEqHigh] = 100;
  in.words[DeckSettings::kEqMid] = -100;
  in.words[DeckSettings::kEqLow] = 12;
  in.words[DeckSettings::kCueOn] = 1;
  in.words[DeckSettings::kSelectedEffect] = 2;
  in.words[DeckSettings::kEffectOn3] = 1;
  in.words[DeckSettings::kEffect2A] = 64;
  in.words[DeckSettings::kEffect3B] = 0;
  deck->ApplySettings(in);
  DeckSettings out;
  deck->GetSettings(out);
  for (int w = 0; w < DeckSettings::kWordCount; ++w) EXPECT_EQ(out.words[w], in.words[w]) << "word " << w;
  EXPECT_EQ(outputs.main->Snapshot().volume, Deck::VolumeWord(40, 80));

  // Out-of-range words are clamped, not stored.
  in.words[DeckSettings::kVolume] = 500;
  in.words[DeckSettings::kEqLow] = -400;
  in.SetFloatAt(DeckSettings::kPitch, 5000.0f);
  deck->ApplySettings(in);
  deck->GetSettings(out);
  EXPECT_EQ(out.words[DeckSettings::kVolume], 100);
  EXPECT_EQ(out.words[DeckSettings::kEqLow], -100);
  EXPECT_EQ(out.FloatAt(DeckSettings::kPitch), 1600.0f);
}

}  // namespace

// Hot cues, loops and the jog wheel, on the deck fixture above.
namespace {

// A deck that plays but cannot advance: its main output never completes, so the
// playback thread blocks in Write once the ring is full and the position stays
// where a seek puts it.
class PlayingDeckTest : public DeckTest {
 protected:
  void LoadPlaying(double seconds) {
    Load(seconds, Deck::kMainAndCue, /*completes=*/false);
    ASSERT_TRUE(deck->Play());
    ASSERT_TRUE(outputs.main->WaitUntil(
        [](const Record& r) { return r.queued >= Deck::kDefaultOutputBlocks * Deck::kBuffersPerBlock; }));
  }
};

TEST_F(PlayingDeckTest, HotCueStoredWhilePlayingAllowsForQueuedAudioButNotBeforeTheStart) {
  LoadPlaying(3);
  struct Case {
    int32_t at, stored;
  } cases[] = {{4, 0}, {120, 115}, {1000, 995}};  // half a block queued, 5 ms
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(deck->SeekTo(cases[i].at));
    ASSERT_TRUE(deck->HotCue(i));
    EXPECT_EQ(deck->hotCue(i), cases[i].stored) << cases[i].at;
    EXPECT_EQ(deck->lastCue(), cases[i].stored);
    EXPECT_EQ(deck->lastHotCue(), i);
    EXPECT_EQ(view.Snapshot().cue[i], cases[i].stored);
  }
  // A set cue pressed while playing jumps there and keeps playing.
  ASSERT_TRUE(deck->HotCue(2));
  EXPECT_EQ(track->positionMs(), 995);
  EXPECT_FALSE(deck->paused());
  EXPECT_FALSE(deck->HotCue(3));
  EXPECT_EQ(deck->lastHotCue(), 2);
}

TEST_F(DeckTest, ASetHotCueStartsAPausedDeckUnlessTheWheelHoldsIt) {
  Load(3);
  deck->SetHotCue(1, 1500);
  ASSERT_TRUE(deck->HotCue(1));
  EXPECT_FALSE(deck->paused());
  EXPECT_EQ(deck->lastCue(), 1500);
  EXPECT_EQ(deck->lastHotCue(), 1);
  EXPECT_GE(outputs.main->Snapshot().resets, 1);  // started from the cue with the outputs reset
  EXPECT_EQ(view.Snapshot().positions.back(), 1500);
  deck->Pause();

  deck->SetJogMode(kJogScratch);
  deck->JogTouch(true);
  ASSERT_TRUE(deck->scratching());
  deck->SetHotCue(1, 700);
  ASSERT_TRUE(deck->HotCue(1));
  EXPECT_EQ(track->positionMs(), 700);  // it seeks ...
  EXPECT_TRUE(deck->paused());          // ... but the wheel keeps it still
}

TEST_F(DeckTest, ClearingHotCues) {
  Load(1);
  deck->SetHotCue(0, 100);
  deck->SetHotCue(2, 300);
  EXPECT_EQ(deck->ClearHotCue(0), 0);  // not the last cue: it stays
  EXPECT_EQ(deck->lastCue(), 300);
  EXPECT_EQ(deck->ClearHotCue(2), 2);
  EXPECT_EQ(deck->lastCue(), -1);
  EXPECT_EQ(deck->hotCue(2), -1);
  EXPECT_EQ(view.Snapshot().cue[2], -1);
  EXPECT_EQ(deck->ClearHotCue(3), -1);
  EXPECT_EQ(deck->ClearHotCue(-1), -1);
}

TEST_F(DeckTest, LoopOutEngagesPastLoopInAndOtherwiseReleasesIntoTheSavedPair) {
  Load(6);
  peaks.SetKnownTempo(120);
  ASSERT_TRUE(deck->SeekTo(1000));
  deck->LoopIn();
  EXPECT_EQ(view.Snapshot().loopIn, 1000);
  ASSERT_TRUE(deck->SeekTo(3000));
  deck->LoopOut();
  EXPECT_TRUE(deck->loopActive());
  EXPECT_EQ(deck->loopOut(), 3000);
  EXPECT_FLOAT_EQ(deck->loopBeats(), 4.0f);  // 2000 ms at 120 BPM

  deck->LoopOut();  // a second press releases the loop and keeps it
  EXPECT_FALSE(deck->loopActive());
  EXPECT_EQ(deck->loopIn(), -1);
  EXPECT_EQ(deck->savedLoopIn(), 1000);
  EXPECT_EQ(deck->savedLoopOut(), 3000);

  ASSERT_TRUE(deck->SeekTo(4000));
  deck->LoopIn();
  ASSERT_TRUE(deck->SeekTo(2000));
  deck->LoopOut();  // before loop-in: no loop, the armed point moves to the saved pair
  EXPECT_FALSE(deck->loopActive());
  EXPECT_EQ(deck->loopIn(), -1);
  EXPECT_EQ(deck->savedLoopIn(), 4000);
  EXPECT_EQ(deck->savedLoopOut(), -1);
}

TEST_F(DeckTest, ReloopEngagesTheSavedLoopOrDoesNothingWithoutOne) {
  Load(6);
  ASSERT_TRUE(deck->SeekTo(2500));
  deck->AutoLoop(4);  // no tempo known (too short for an estimate): no loop
  EXPECT_FALSE(deck->loopActive());
  const size_t seeks = view.Snapshot().positions.size();
  deck->Reloop();
  EXPECT_EQ(view.Snapshot().positions.size(), seeks);  // no saved loop: not even a seek
  EXPECT_FALSE(deck->loopActive());

  ASSERT_TRUE(deck->SeekTo(1000));
  deck->LoopIn();
  ASSERT_TRUE(deck->SeekTo(2000));
  deck->LoopOut();
  deck->LoopOut();
  deck->Reloop();
  EXPECT_TRUE(deck->loopActive());
  EXPECT_EQ(track->positionMs(), 1000);
  EXPECT_EQ(view.Snapshot().loopIn, 1000);
  EXPECT_EQ(view.Snapshot().loopOut, 2000);
}

TEST_F(DeckTest, AutoLoopCountsBeatsAndScalingStaysWithinItsBounds) {
  Load(13);
  peaks.SetKnownTempo(120);
  ASSERT_TRUE(deck->SeekTo(10000));
  deck->AutoLoop(4);
  EXPECT_TRUE(deck->loopActive());
  EXPECT_EQ(deck->loopIn(), 10000);
  EXPECT_EQ(deck->loopOut(), 12000);
  EXPECT_EQ(view.Snapshot().loopOut, 12000);
  deck->ScaleLoop(0);
  EXPECT_EQ(deck->loopOut(), 11000);
  deck->ScaleLoop(1);
  deck->ScaleLoop(1);
  EXPECT_EQ(deck->loopOut(), 14000);

  struct Case {
    float beats;
    int direction;
  } cases[] = {{32, 1}, {0.03125f, 0}};
  for (const Case& c : cases) {
    deck->AutoLoop(c.beats);
    deck->ScaleLoop(c.direction);
    EXPECT_EQ(deck->loopBeats(), c.beats);
    EXPECT_EQ(deck->loopOut(), static_cast<int32_t>(c.beats / 120 * 60000 + 10000));
  }
}

TEST_F(DeckTest, SearchJumpsByBlocksAndPastTheEndLandsAtTheStart) {
  Load(6);
  deck->SetJogMode(kJogSearch);
  ASSERT_TRUE(deck->SeekTo(3000));
  deck->Jog(10);  // paused: the full jump, 10 blocks
  EXPECT_EQ(track->positionMs(), 3000 + static_cast<int32_t>(10 * track->msPerBlock()));
  deck->Jog(-10);
  EXPECT_EQ(track->positionMs(), 3000);
  const auto duration = static_cast<int32_t>(track->durationMs());
  ASSERT_TRUE(deck->SeekTo(duration - 1100));
  deck->Jog(20);  // past durationMs - 1000
  EXPECT_EQ(track->positionMs(), 0);
  deck->Jog(-20);  // before the start
  EXPECT_EQ(track->positionMs(), 0);
}

TEST_F(DeckTest, ScratchMovementsAreTimedAndTheirSpeedCapped) {
  platform::SetTimeScale(1);
  Load(3);
  deck->SetJogMode(kJogScratch);
  deck->JogTouch(true);
  deck->Jog(3);  // the first movement counts as 30 ms
  EXPECT_FLOAT_EQ(deck->processor().scratchTarget(), 3 * track->msPerBlock() / 30);
  deck->Jog(-3);  // at once after: at least 20 ms
  EXPECT_FLOAT_EQ(deck->processor().scratchTarget(), 3 * track->msPerBlock() / 20);
  EXPECT_FALSE(deck->forward());
  deck->Jog(100);  // 38.7 x: played at 16
  EXPECT_EQ(deck->processor().scratchTarget(), 16.0f);
  const uint32_t sixteen = WaveOut::RateToFixed(16.0f);
  EXPECT_TRUE(outputs.main->WaitUntil([&](const Record& r) { return r.rateQ16 == sixteen; }));
  deck->JogTouch(false);
  EXPECT_FALSE(deck->scratching());
}

TEST_F(DeckTest, ScratchingImitatesGainAndKillsWithTheVolumesAndRestoresThem) {
  Load(1);
  struct Case {
    int32_t trim, eqLow, eqMid, eqHigh, volume, scratchVolume;
  } cases[] = {
      {0, 0, 0, 0, 100, 82},          // (0 + 100) x 100 x 82 / 10000
      {40, 0, 0, 0, 100, 84},         // 40 x 5 / 100 + 82
      {-50, 0, 0, 0, 80, 32},         // 50 x 80 x 82 / 10000
      {0, -100, -100, -100, 100, 0},  // every band killed
  };
  for (const Case& c : cases) {
    deck->SetTrim(c.trim);
    deck->SetEq(c.eqLow, c.eqMid, c.eqHigh);
    deck->SetVolume(c.volume);
    deck->SetJogMode(kJogScratch);
    deck->JogTouch(true);
    EXPECT_EQ(deck->volume(), c.scratchVolume) << c.trim << " " << c.eqLow;
    EXPECT_EQ(outputs.main->Snapshot().volume, Deck::VolumeWord(100, c.scratchVolume));
    deck->JogTouch(false);
    EXPECT_EQ(deck->volume(), c.volume);
    EXPECT_TRUE(deck->resetOnPlay());  // not meant to play: the next Play starts clean
  }
}

TEST_F(DeckTest, ReleasingTheWheelRestoresTheDirectionAndSaysWhichOutsideScratching) {
  Load(1);
  deck->SetJogMode(kJogBend);  // leaving any mode releases the wheel: one forward notice
  ASSERT_EQ(poster.Count(WM_DECK_NOTIFY, kDeckJogReleasedForward), 1);
  deck->SetVolume(70);
  const uint32_t volumeWord = outputs.main->Snapshot().volume;
  deck->SetForward(false);
  deck->JogTouch(true);
  deck->Jog(4);  // a nudge of the paused deck turns it forward for the nudge
  EXPECT_TRUE(deck->forward());
  deck->JogTouch(false);
  EXPECT_FALSE(deck->forward());
  EXPECT_EQ(poster.Count(WM_DECK_NOTIFY, kDeckJogReleasedBackward), 1);
  deck->SetForward(true);
  deck->JogTouch(false);
  EXPECT_EQ(poster.Count(WM_DECK_NOTIFY, kDeckJogReleasedForward), 2);
  EXPECT_EQ(deck->volume(), 70);
  EXPECT_EQ(outputs.main->Snapshot().volume, volumeWord);
}

TEST_F(DeckTest, JogModesAndTheirCycle) {
  Load(1);
  struct Case {
    int32_t set, stored;
  } modes[] = {{1, 1}, {2, 2}, {3, 3}, {0, 2}, {7, 2}};
  for (const Case& c : modes) {
    deck->SetJogMode(c.set);
    EXPECT_EQ(deck->jogMode(), c.stored) << c.set;
  }
  deck->SetJogMode(kJogBend);
  deck->CycleJogMode();
  EXPECT_EQ(deck->jogMode(), kJogSearch);
  deck->CycleJogMode();
  EXPECT_EQ(deck->jogMode(), kJogScratch);
  EXPECT_FALSE(deck->wantPlay());  // the deck was paused
  deck->CycleJogMode();
  EXPECT_EQ(deck->jogMode(), kJogBend);
  DeckSettings record = DeckSettings::Defaults();
  record.words[DeckSettings::kJogMode] = 9;
  deck->ApplySettings(record);
  EXPECT_EQ(deck->jogMode(), kJogSearch);
}

TEST_F(PlayingDeckTest, BendFollowsTheWheelAndReturnsToTheFader) {
  LoadPlaying(2);
  deck->SetPitchSlider(2);
  deck->Jog(5);
  EXPECT_EQ(deck->pitch(), 7);
  deck->Jog(-3);
  EXPECT_EQ(deck->pitch(), -1);
  deck->Jog(1);
  EXPECT_EQ(deck->pitch(), 2);
}

}  // namespace
