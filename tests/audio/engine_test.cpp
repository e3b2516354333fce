/*
 * Loads generated WAV files into the engine's two decks and checks what a load carries over,
 * replaces, refuses and reports. Each test builds its own engine in the test body, on top of a
 * fixture that supplies the files, the recording outputs and the poster that collects messages.
 * The engine is local to the test, so it is destroyed before the fixture members it uses. A deck
 * or track pointer holds only until the next load that replaces it, so the tests ask the engine
 * again afterwards.
 */
#include "audio/audio_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/clock.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/recording_view.h"
#include "tests/audio/tone.h"

namespace {

using fixtures::kRate;

class EngineTest : public ::testing::Test {
 protected:
  // The time scale is set through a free function, not on an object of the fixture, so the
  // destructor must put 1 back for later tests in the same process.
  EngineTest() { platform::SetTimeScale(50); }
  ~EngineTest() override { platform::SetTimeScale(1); }

  WideString Song(const std::string& name, double seconds = 0.5) {
    return root.Wav(name, 2, kRate,
                    test_signal::Tone(440, fixtures::kRate, 2, test_signal::FramesIn(seconds, fixtures::kRate), 6000));
  }

  fixtures::DeviceFolder root;
  fixtures::RecordingOutputs outputs;
  RecordingPoster poster;
};

TEST_F(EngineTest, ALoadCarriesTheDeckSettingsToTheNextTrack) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  ASSERT_TRUE(engine.buffersMapped());
  // Set before the first load, when there is no earlier deck to take settings from: the 70 can
  // only reach the deck from these defaults.
  engine.defaults(0).words[DeckSettings::kCrossfaderGain] = 70;  // the console's crossfader
  ASSERT_EQ(engine.LoadDeckA(Song("one.wav")), 1);
  Deck* deck = engine.deck(0);
  ASSERT_NE(deck, nullptr);
  EXPECT_EQ(deck->crossfaderGain(), 70);
  EXPECT_EQ(deck->volume(), 100);

  deck->SetVolume(60);
  deck->SetPitchEnabled(true);
  deck->SetPitch(3.5f, false);
  engine.track(0)->effects().SetSelectedEffect(TrackEffects::kFilter);
  ASSERT_EQ(engine.LoadDeckA(Song("two.wav")), 1);
  deck = engine.deck(0);
  EXPECT_EQ(deck->volume(), 60);
  EXPECT_EQ(deck->pitch(), 3.5f);

  deck->SetEq(-50, 0, 20);
  engine.track(0)->effects().SetEffectOnAt(TrackEffects::kEcho, true);
  DeckSettings second;
  deck->GetSettings(second);
  ASSERT_EQ(engine.LoadDeckA(Song("three.wav")), 1);
  DeckSettings third;
  engine.deck(0)->GetSettings(third);
  for (int w = 0; w < DeckSettings::kWordCount; ++w) EXPECT_EQ(third.words[w], second.words[w]) << "word " << w;
  // The effects are reached through the track, not the deck, so the word comparison is not relied
  // on for them. The filter was selected on the first track and has survived two loads.
  EXPECT_EQ(engine.track(0)->effects().SelectedEffect(), TrackEffects::kFilter);
  EXPECT_TRUE(engine.track(0)->effects().IsEffectOn(TrackEffects::kEcho));
  EXPECT_TRUE(engine.track(0)->path().Equals(u"\\three.wav"));
}

TEST_F(EngineTest, EachDeckTellsItsOwnersView) {
  RecordingView viewA, viewB;
  AudioEngine engine(&poster, AudioEngine::kMixWithCue, &viewA, &viewB);
  ASSERT_EQ(engine.LoadDeckA(Song("a.wav", 1)), 1);
  ASSERT_TRUE(engine.track(0)->WaitUntilDecoded(fixtures::kWaitMs));
  EXPECT_EQ(viewA.Snapshot().resets, 1);
  // Reset empties the recorded positions, so this single 0 was reported after the load's reset.
  EXPECT_EQ(viewA.Snapshot().positions, std::vector<int32_t>{0});
  ASSERT_TRUE(engine.deck(0)->SeekTo(400));
  engine.deck(0)->SetHotCue(1, 250);
  EXPECT_EQ(viewA.Snapshot().positions.back(), 400);
  EXPECT_EQ(viewA.Snapshot().cue[1], 250);
  EXPECT_EQ(viewB.Snapshot().resets, 0);
  EXPECT_TRUE(viewB.Snapshot().positions.empty());
  ASSERT_EQ(engine.LoadDeckA(Song("b.wav", 1)), 1);  // a new track: the marks go
  // The view's Reset keeps only its counter and puts the marks back to -1, which is why both can
  // be checked after the second load.
  EXPECT_EQ(viewA.Snapshot().resets, 2);
  EXPECT_EQ(viewA.Snapshot().cue[1], -1);
}

TEST_F(EngineTest, RefusedAndUnreadableFiles) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  ASSERT_EQ(engine.LoadDeckB(Song("b.wav")), 1);
  Deck* deck = engine.deck(1);
  ASSERT_NE(deck, nullptr);
  deck->Play();

  // A type the console does not play changes nothing; the deck plays on.
  EXPECT_EQ(engine.LoadDeckB(u"\\song.ogg"), 0);
  EXPECT_EQ(engine.deck(1), deck);

  // A file that cannot be opened loses the deck and keeps only the track.
  EXPECT_EQ(engine.LoadDeckB(u"\\absent.mp3"), 1);
  // The load still returned 1, so that result does not promise a deck: a caller has to check for
  // null.
  EXPECT_EQ(engine.deck(1), nullptr);
  ASSERT_NE(engine.track(1), nullptr);
  EXPECT_FALSE(engine.track(1)->usable());
}

TEST_F(EngineTest, RoutingModesPlaceTheDecksAtTheNextLoad) {
  struct Case {
    // The engine starts in kMixWithCue, so with the split row first both rows are a real change of
    // mode.
    AudioEngine::RoutingMode mode;
    int routingA, routingB;
  } cases[] = {{AudioEngine::kSplitOutputs, Deck::kMainOnly, Deck::kMonitorOnly},
               {AudioEngine::kMixWithCue, Deck::kMainAndCue, Deck::kMainAndCue}};
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  for (const Case& c : cases) {
    engine.SetRoutingMode(c.mode);
    ASSERT_EQ(engine.LoadDeckA(Song("a.wav")), 1);
    ASSERT_EQ(engine.LoadDeckB(Song("b.wav")), 1);
    EXPECT_EQ(engine.deck(0)->routing(), c.routingA) << static_cast<int>(c.mode);
    EXPECT_EQ(engine.deck(1)->routing(), c.routingB) << static_cast<int>(c.mode);
    EXPECT_EQ(engine.deck(0)->deckNumber(), 1);
    EXPECT_EQ(engine.deck(1)->deckNumber(), 2);
  }
}

TEST_F(EngineTest, LoadingOverAPlayingDeckAHundredTimes) {
  // Run under the sanitizers this shows that nothing leaks and no thread touches
  // a deck or track after it is gone.
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  const WideString songs[2] = {Song("x.wav", 1.0), Song("y.wav", 0.3)};
  // Nothing waits for decoding here, so a load may arrive while the previous track is still being
  // decoded.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(engine.LoadDeckA(songs[i % 2]), 1);
    engine.deck(0)->Play();
  }
  EXPECT_TRUE(engine.deck(0)->playing());
  engine.StopDecks();
  EXPECT_EQ(engine.deck(0), nullptr);
  EXPECT_EQ(engine.track(0), nullptr);
}

TEST_F(EngineTest, TheTempoOfALoadedTrackIsAnnounced) {
  // 30 s of kick-like clicks at 128 BPM: the final estimate comes after 29 s.
  const size_t frames = 30 * kRate;
  std::vector<int16_t> clicks(frames * 2, 0);
  // 44100 * 60 / 128 is 20671.875 frames; keeping the fraction stops the clicks drifting from 128
  // BPM.
  const double beat = kRate * 60.0 / 128.0;
  for (size_t f = 0; f < frames; ++f) {
    const double since = std::fmod(static_cast<double>(f), beat);
    // 2205 frames are 50 ms, or 7.5 cycles of 150 Hz, so the click is cut at a zero crossing, with
    // its envelope down to about 500 of 20000.
    if (since < 2205) {
      clicks[2 * f] = clicks[2 * f + 1] =
          static_cast<int16_t>(20000 * std::exp(-since / 600) * std::sin(2 * std::numbers::pi * 150 * since / kRate));
    }
  }
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  ASSERT_EQ(engine.LoadDeckB(root.Wav("beat.wav", 2, kRate, clicks)), 1);
  ASSERT_TRUE(engine.track(1)->WaitUntilDecoded(fixtures::kWaitMs));
  // Counted with no further wait, so the message must be posted by the time the track reports
  // itself decoded, and just once.
  ASSERT_EQ(poster.Count(WM_TEMPO_READY, kTempoReadyCode), 1);
  for (const Posted& p : poster.posts()) {
    if (p.id == WM_TEMPO_READY) {
      EXPECT_EQ(p.lParam, 1);  // deck B
    }
  }
  EXPECT_EQ(engine.view(1).bpm(), 128);
  EXPECT_TRUE(engine.track(1)->ready());
  EXPECT_EQ(engine.view(1).durationMs(), 30000u);
}

}  // namespace
