// Scenarios of the deck notices and the buttons that work with cue points,
// loops, tempo and the wheel: stored records, hot cues, loops, sync, jog
// mode, end of track and the periodic display update.
#include <gtest/gtest.h>

#include "app/control_values.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using session::Frames;
using namespace surface;

constexpr int A = 0, B = 1;

class ConsoleDecks : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Start();
    tone = s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 12));
    other = s.WriteTrack("Storage Card/Music/other.wav", session::ToneTrack(880, 12));
  }
  // A record in the console's store, as an earlier session left it.
  void Store(const WideString& path, float bpm, int32_t cue1, int32_t cue2, int32_t cue3) {
    s.console.trackStore->Update(TrackSettings{path, bpm, cue1, cue2, cue3});
  }
  std::optional<TrackSettings> Stored(const WideString& path) { return s.console.trackStore->Find(path.View()); }

  ConsoleSession s;
  WideString tone, other;
};

TEST_F(ConsoleDecks, AStoredRecordBringsItsTempoAndCuesBackWithTheFirstCueAsCuePoint) {
  Store(tone, 123.0f, 2000, -1, 6000);
  ASSERT_EQ(s.console.LoadTrack(A, tone), 1);
  const Frames frames = s.Received();
  ASSERT_GE(frames.size(), 2u);
  // After the load's own lamps: cue 3's lamp, then cue 1's.
  EXPECT_EQ((Frames{frames.end() - 2, frames.end()}), (Frames{{22, 0x10}, {22, 0x50}}));
  Deck& deck = s.DeckOf(A);
  EXPECT_EQ(deck.lastCue(), 2000);
  EXPECT_EQ(deck.lastHotCue(), 0);
  EXPECT_EQ(deck.hotCue(1), -1);
  EXPECT_TRUE(s.console.engine->view(A).analysisDone());
  // The tempo notice the load posted shows the tempo.
  s.Pump();
  EXPECT_TRUE(s.console.half[A].bpmLabel.text().Equals(u"123.0"));

  // Deck B: its notice carries deck index 1.
  Store(other, 120.0f, -1, -1, -1);
  ASSERT_EQ(s.console.LoadTrack(B, other), 1);
  EXPECT_TRUE(s.console.half[B].bpmLabel.text().Equals(u"..."));
  s.Pump();
  EXPECT_TRUE(s.console.half[B].bpmLabel.text().Equals(u"120.0"));
  EXPECT_EQ(s.console.screenMode, kWaveformScreen);
}

// The analysis of a track posts its tempo; a new track loaded before that
// notice is handled must not take it: nothing is shown, stored or set.
TEST_F(ConsoleDecks, ATempoNoticeOfThePreviousTrackChangesNothingOfTheNewOne) {
  const WideString clicks = s.WriteTrack("Storage Card/Music/clicks.wav", session::ClickTrack(120, 32));
  ASSERT_EQ(s.console.LoadTrack(A, clicks), 1);
  PeakStore& view = s.console.engine->view(A);
  ASSERT_TRUE(ConsoleSession::WaitWithoutPumping([&] { return view.analysisDone(); }));
  ASSERT_EQ(s.console.LoadTrack(A, tone), 1);  // before the notice of the clicks' tempo is handled
  s.Pump();
  EXPECT_TRUE(s.console.half[A].bpmLabel.text().Equals(u"..."));
  EXPECT_FALSE(Stored(tone).has_value());
  EXPECT_FALSE(Stored(clicks).has_value());  // its deck had gone when its notice came
}

TEST_F(ConsoleDecks, HotCuesSetJumpAndDeleteAndKeepTheStoredRecordInStep) {
  Store(tone, 123.0f, 2000, -1, -1);
  s.LoadReady(A, tone);
  Deck& deck = s.DeckOf(A);
  ASSERT_TRUE(deck.SeekTo(4000));
  const int32_t at = s.console.engine->track(A)->positionMs();
  s.Button(A, kButtonHotCue2);  // unset on a paused deck: stored here, the deck stays
  EXPECT_EQ(s.Received(), (Frames{{22, 0x40}, {22, 0x40}, {22, 0x60}}));  // 35 set, 33 not, then 34
  EXPECT_EQ(deck.hotCue(1), at);
  EXPECT_TRUE(deck.paused());
  EXPECT_EQ(Stored(tone)->cue2, at);

  s.Button(A, kButtonHotCue1);  // set on a paused deck: jumps there and starts
  EXPECT_EQ(s.Received(), (Frames{{22, 0x60}, {22, 0x60}, {22, 0x60}, {18, 0}, {18, 0x04}, {18, 0x04}}));
  EXPECT_FALSE(deck.paused());
  EXPECT_TRUE(deck.wantPlay());

  s.Button(A, kButtonHotCueDelete);
  EXPECT_TRUE(s.Received().empty());
  s.Button(A, kButtonHotCue2);  // deleted: lamp 34 dark, -1 in the record
  EXPECT_EQ(s.Received(), (Frames{{22, 0x40}}));
  EXPECT_EQ(deck.hotCue(1), -1);
  EXPECT_EQ(Stored(tone)->cue2, -1);
  EXPECT_EQ(Stored(tone)->cue1, 2000);
  EXPECT_EQ(s.console.transport[A].hotCueDeleteMode, 0);

  // A track without a record gets none from its cues.
  s.LoadReady(B, other);
  s.Button(B, kButtonHotCue1);
  EXPECT_FALSE(Stored(other).has_value());
}

TEST_F(ConsoleDecks, LoopButtonsAndTheLoopLengthRow) {
  Store(tone, 120.0f, -1, -1, -1);
  s.LoadReady(A, tone);
  s.Pump();
  Deck& deck = s.DeckOf(A);
  ASSERT_TRUE(deck.SeekTo(1000));
  s.Button(A, kButtonLoopIn);
  EXPECT_EQ(s.Received(), (Frames{{21, 0x02}, {21, 0x02}, {21, 0x02}, {21, 0x02}, {21, 0x02}}));
  EXPECT_EQ(s.console.half[A].loopIn.GetState(), ui::kLit);
  ASSERT_TRUE(deck.SeekTo(3000));
  s.Button(A, kButtonLoopOut);  // engaged
  EXPECT_EQ(s.Received(), (Frames{{21, 0x02}, {21, 0x06}}));
  ASSERT_TRUE(deck.loopActive());
  s.Button(A, kButtonLoopOut);  // released: the loop's lamps and the whole row dark
  Frames released = {{21, 0x04}, {21, 0}, {21, 0}, {21, 0}, {21, 0}};
  for (int i = 0; i < 7; ++i) released.push_back({19, 0});
  for (int i = 0; i < 4; ++i) released.push_back({20, 0});
  EXPECT_EQ(s.Received(), released);
  EXPECT_FALSE(deck.loopActive());

  s.Button(A, kButtonAutoLoop4);  // 4 beats: its lamp, the 4-beat length lit alone
  Frames four = {{21, 0x02}, {21, 0x06}, {21, 0x06}, {21, 0x26}, {21, 0x26}};
  for (int i = 0; i < 7; ++i) four.push_back({19, 0});
  four.insert(four.end(), {{20, 0x80}, {20, 0x80}, {20, 0x80}, {20, 0x80}});
  EXPECT_EQ(s.Received(), four);
  EXPECT_EQ(s.console.half[A].loopLength[7].GetState(), ui::kLit);

  s.Button(A, kButtonLoopHalve);  // 2 beats
  Frames two = {{21, 0x66}, {21, 0x46}, {21, 0x46}};
  for (int i = 0; i < 6; ++i) two.push_back({19, 0});
  two.push_back({19, 0x02});
  for (int i = 0; i < 4; ++i) two.push_back({20, 0});
  EXPECT_EQ(s.Received(), two);
  EXPECT_FLOAT_EQ(deck.loopBeats(), 2.0f);
  EXPECT_EQ(s.console.half[A].loopLength[6].GetState(), ui::kLit);
  EXPECT_EQ(s.console.half[A].loopLength[7].GetState(), ui::kUnlit);

  s.Button(A, kButtonReloop);
  EXPECT_EQ(s.Received(), (Frames{{21, 0x46}, {21, 0x46}}));
}

TEST_F(ConsoleDecks, SyncMatchesTheOtherDecksTempoLocksTheKeyAndBlinksUntilTheNextAction) {
  Store(tone, 123.0f, -1, -1, -1);
  Store(other, 120.0f, -1, -1, -1);
  s.LoadReady(A, tone);
  s.LoadReady(B, other);
  s.Button(B, kButtonPitchOn);
  s.Control(PITCH_B, 48);  // +3 %
  ASSERT_FLOAT_EQ(s.DeckOf(B).pitch(), 3.0f);
  s.Button(A, kButtonSync);  // deck A paused: refused
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 0.0f);
  s.Button(A, kButtonPlayPause);
  s.Button(B, kButtonPlayPause);
  s.Received();

  s.Button(A, kButtonSync);
  EXPECT_NEAR(s.DeckOf(A).pitch(), 0.4878f, 1e-4);
  EXPECT_TRUE(s.DeckOf(A).keyLock());
  EXPECT_EQ(s.Received(), (Frames{{18, 0x08}, {22, 0x80}}));  // forward as deck B; key lock lit
  EXPECT_EQ(s.console.half[A].keyLockLamp.GetState(), ui::kLit);
  EXPECT_TRUE(s.console.half[A].pitchLabel.text().Equals(u"0.49%"));
  EXPECT_TRUE(s.console.half[A].bpmLabel.text().Equals(u"123.6"));
  EXPECT_EQ(s.console.syncBlink, 1);

  // Blinks on both halves, once per phase.
  s.console.lastBlink = platform::TickMs() - 1000;
  s.console.OnDisplayTick();
  const int32_t phase = s.console.blinkPhase;
  const Frames blink = s.Received();
  EXPECT_EQ(blink, phase ? (Frames{{22, 0x88}, {150, 0x09}}) : (Frames{{22, 0x80}, {150, 0x01}}));
  s.Control(JOG_A, 1);  // the next action ends it: both dark
  EXPECT_EQ(s.Received(), (Frames{{22, 0x80}, {150, 0x01}}));
  EXPECT_EQ(s.console.syncBlink, 0);

  // Over 50 % apart: refused.
  s.Button(A, kButtonPitchOn);
  s.Pump();
  Store(other, 250.0f, -1, -1, -1);
  s.console.engine->view(B).SetKnownTempo(250.0f);
  const float before = s.DeckOf(A).pitch();
  s.Button(A, kButtonSync);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), before);
  EXPECT_EQ(s.console.syncBlink, 0);
}

TEST_F(ConsoleDecks, JogModeLampLightsInSearchAndBlinksInScratchOnlyWhileTheDisplayIsUpdated) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonJogMode);  // search
  EXPECT_EQ(s.Received(), (Frames{{21, 0x08}}));
  s.Button(A, kButtonJogMode);  // scratch: it blinks, so nothing now
  EXPECT_TRUE(s.Received().empty());
  EXPECT_TRUE(s.pty.Silent(700));  // no paint, no blink
  std::vector<int> phases;
  for (int i = 0; i < 3; ++i) {
    s.console.lastBlink = platform::TickMs() - 600;  // a phase is due
    s.console.OnDisplayTick();
    s.console.OnDisplayTick();  // within the same phase: nothing more
    const Frames f = s.Received();
    ASSERT_EQ(f.size(), 1u);
    phases.push_back(f[0].second);
  }
  EXPECT_EQ(phases[0] ^ phases[1], 0x08);
  EXPECT_EQ(phases[1] ^ phases[2], 0x08);
  s.Button(A, kButtonJogMode);  // bend: dark; leaving scratch releases the wheel (notice 7)
  EXPECT_EQ(s.Received(), (Frames{{21, 0}, {18, 0}}));
}

TEST_F(ConsoleDecks, ReverseAndJogReleaseNoticesSetTheReverseLamp) {
  s.LoadReady(A, tone);
  s.LoadReady(B, tone);
  s.Button(A, kButtonReverse);
  EXPECT_EQ(s.Received(), (Frames{{18, 0x10}}));
  EXPECT_FALSE(s.DeckOf(A).forward());
  s.console.OnDeckNotify(kDeckJogReleasedForward, 1);
  s.console.OnDeckNotify(kDeckJogReleasedBackward, 2);
  s.console.OnDeckNotify(kDeckJogReleasedBackward, 3);  // no such deck
  s.console.OnDeckNotify(kDeckJogReleasedBackward, 0);
  s.console.OnDeckNotify(5, 1);  // no such notice
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {146, 0x10}}));
}

TEST_F(ConsoleDecks, EndOfTrackWithoutAutoPlayRewindsAndDarkensTheTransport) {
  const WideString shortTrack = s.WriteTrack("Storage Card/Music/short.wav", session::ToneTrack(440, 1.0));
  s.console.transport[A].autoPlay = 0;
  s.LoadReady(A, shortTrack);
  Store(shortTrack, 120.0f, 300, -1, -1);
  s.DeckOf(A).SetHotCue(0, 300);
  s.Button(A, kButtonPlayPause);
  s.Received();
  Deck& deck = s.DeckOf(A);
  ASSERT_TRUE(s.PumpUntil([&] { return !deck.wantPlay(); }));          // the end's notice was handled
  EXPECT_EQ(s.Received(), (Frames{{18, 0x08}, {18, 0x08}, {18, 0}}));  // 1, 2, then the play lamp
  EXPECT_EQ(s.console.engine->track(A)->positionMs(), 0);
  EXPECT_TRUE(s.console.half[A].elapsed.text().Equals(u"00:00"));
  EXPECT_TRUE(s.console.half[A].remaining.text().Equals(u"00:01"));
  EXPECT_EQ(s.console.half[A].positionBar.GetValue(), 0);
  EXPECT_TRUE(deck.resetOnPlay());
  EXPECT_EQ(deck.hotCue(0), 300);  // the cues stay
}

TEST_F(ConsoleDecks, TheDisplayUpdateShowsTimesTenthsAndThePlayedAndDecodedParts) {
  struct Row {
    int32_t ms;
    const char16_t *time, *tenths;
  } rows[] = {{0, u"00:00", u"00"},     {12500, u"00:12", u"50"},   {12599, u"00:12", u"50"}, {59999, u"00:59", u"90"},
              {61000, u"01:01", u"00"}, {3599900, u"59:59", u"90"}, {-5, u"00:00", u"00"}};
  for (const Row& row : rows) {
    EXPECT_EQ(MinutesSecondsText(row.ms), std::u16string(row.time)) << row.ms;
    EXPECT_EQ(TenthsText(row.ms), std::u16string(row.tenths)) << row.ms;
  }
  s.LoadReady(A, tone);
  ASSERT_TRUE(s.DeckOf(A).SeekTo(6050));  // a block starting between 6.04 and 6.05 s
  s.console.lastTextUpdate = platform::TickMs() - 200;
  s.console.UpdateDeckDisplays();
  const ScreenHalf& h = s.console.half[A];
  EXPECT_TRUE(h.elapsed.text().Equals(u"00:06"));
  EXPECT_TRUE(h.elapsedFraction.text().Equals(u"00"));
  EXPECT_TRUE(h.remaining.text().Equals(u"00:05"));
  EXPECT_TRUE(h.remainingFraction.text().Equals(u"90"));
  EXPECT_EQ(h.positionBar.GetValue(), 6040 * kPositionBarRange / 12000);
  EXPECT_EQ(h.positionBar.secondValue(), kPositionBarRange);  // decoded whole
  // Within 100 ms of the last: the labels wait.
  ASSERT_TRUE(s.DeckOf(A).SeekTo(9000));
  s.console.UpdateDeckDisplays();
  EXPECT_TRUE(h.elapsed.text().Equals(u"00:06"));
}

}  // namespace
