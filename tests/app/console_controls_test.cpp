// Scenarios of a whole console on a pseudo-terminal surface: each step hands
// the console a control as the surface reports it and checks, byte for byte,
// the frames the surface receives, and the state the step leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/control_values.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using session::Frames;
using namespace surface;

constexpr int A = 0, B = 1;

// The frames of loading a track into deck A of a console in its first state
// (auto-play on, pitch off, nothing killed, bend mode, no effect, no sample
// playing): the half's five bytes cleared, then each lamp of the new deck.
const Frames kLoadA = {{18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0},  // cleared
                       {21, 0}, {22, 0}, {22, 0}, {21, 0},           // 28, 30, 31, 24
                       {20, 0}, {20, 0}, {20, 0}, {22, 0}};          // 15, 16, 17, 29

class ConsoleControls : public ::testing::Test {
 protected:
  void SetUp() override {
    greeting = s.Start();
    tone = s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 12, 1));
  }
  ConsoleSession s;
  Frames greeting;
  WideString tone;
};

TEST_F(ConsoleControls, StartUpGreetsTheSurfaceAndShowsTheDeckScreen) {
  EXPECT_EQ(greeting, (Frames{{16, 0},
                              {144, 0},
                              {18, 0},
                              {19, 0},
                              {20, 0},
                              {21, 0},
                              {22, 0},
                              {146, 0},
                              {147, 0},
                              {148, 0},
                              {149, 0},
                              {150, 0}}));
  EXPECT_EQ(s.console.screenMode, kDeckScreen);
  EXPECT_EQ(s.console.ready, 1);
}

// The splash is on the display from the display's set-up until the first
// screen, with the version on the status line: before the greeting's frames,
// not only at the first paint after start-up.
TEST(ConsoleStartUp, TheSplashWithTheVersionIsShownBeforeTheSurfaceIsGreeted) {
  session::ConsoleSession* session = nullptr;
  auto window = std::make_unique<session::RecordingWindow>([&] { return session->pty.Unread(); });
  session::RecordingWindow& shown = *window;
  session::ConsoleSession s({}, std::move(window));
  session = &s;
  s.Start();
  ASSERT_GE(shown.shows.size(), 2u);
  const std::vector<uint16_t> splash = shown.shows.back().pixels;  // a copy: the next screen is shown too
  EXPECT_EQ(shown.shows.back().framesSentBytes, 0u) << "shown only after the greeting";
  // The version line lies over the splash's bottom strip; the rest is the splash.
  const platform::Surface& screen = *s.console.display.primary;
  s.console.SetScreen(kShutdownScreen);  // the splash again, with another status text
  int differ = 0, differBelow = 0;
  for (int y = 0; y < platform::kScreenHeight; ++y)
    for (int x = 0; x < platform::kScreenWidth; ++x) {
      const bool same = splash[y * platform::kScreenWidth + x] == screen.Pixels()[y * screen.Width() + x];
      (y >= 460 ? differBelow : differ) += !same;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(differBelow, 100);  // "Version V1.10." where "Shutting down..." is now
}

TEST_F(ConsoleControls, LoadingClearsTheHalfAndShowsTheNewDeckOnTheWaveformScreen) {
  ASSERT_EQ(s.console.LoadTrack(A, tone), 1);
  EXPECT_EQ(s.Received(), kLoadA);
  EXPECT_EQ(s.console.screenMode, kWaveformScreen);
  EXPECT_TRUE(s.console.half[A].title.text().Equals(u"tone"));  // the file's name without a tag
  EXPECT_TRUE(s.console.half[A].bpmLabel.text().Equals(u"..."));
  EXPECT_TRUE(s.console.half[A].remaining.text().Equals(u"00:13"));

  // Deck B: the same lamps on the right half's bytes.
  ASSERT_EQ(s.console.LoadTrack(B, tone), 1);
  Frames right = kLoadA;
  for (auto& [id, value] : right) id += kRightHalfOffset;
  EXPECT_EQ(s.Received(), right);

  // Refused: a missing file, a type the engine does not play. Nothing is sent.
  EXPECT_EQ(s.console.LoadTrack(A, u"\\Storage Card\\Music\\none.wav"), 0);
  s.root.Wav("Storage Card/Music/notes.txt", 2, fixtures::kRate, {0, 0});
  EXPECT_EQ(s.console.LoadTrack(A, u"\\Storage Card\\Music\\notes.txt"), 0);
  EXPECT_TRUE(s.Received().empty());
  EXPECT_NE(s.console.engine->deck(A), nullptr);
}

TEST_F(ConsoleControls, AFileThatDoesNotDecodeLeavesTheHalfDarkAndIsNotLoaded) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonPlayPause);
  s.Received();
  // A ".wav" that is no WAV: the engine takes it, no stream opens it.
  std::filesystem::create_directories(s.root.Host("Storage Card/Music"));
  FILE* bad = std::fopen(s.root.Host("Storage Card/Music/bad.wav").c_str(), "wb");
  std::fputs("not a wave file at all", bad);
  std::fclose(bad);
  EXPECT_EQ(s.console.LoadTrack(A, u"\\Storage Card\\Music\\bad.wav"), 0);
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0}}));
  EXPECT_EQ(s.console.engine->deck(A), nullptr);
  EXPECT_EQ(s.console.half[A].play.GetState(), ui::kUnlit);
  s.Button(A, kButtonPlayPause);  // no deck: nothing
  EXPECT_TRUE(s.Received().empty());
}

TEST_F(ConsoleControls, AnUndecodableLoadLeavesTheHalfShowingNoTrack) {
  s.LoadReady(A, tone);
  s.Send(BUTTON_A, kButtonPlayPause);
  ASSERT_TRUE(s.PumpUntil([&] { return s.DeckOf(A).track()->positionMs() > 1200; }));
  s.console.Paint();  // the times of the playing track
  std::ofstream(s.root.Host("Storage Card/Music/bad.wav"), std::ios::binary) << "not a wave file at all";
  EXPECT_EQ(s.console.LoadTrack(A, u"\\Storage Card\\Music\\bad.wav"), 0);
  s.Pump();
  s.console.Paint();
  const ScreenHalf& h = s.console.half[A];
  EXPECT_EQ(h.title.text().View(), u"Title");
  EXPECT_EQ(h.artist.text().View(), u"Artist");
  EXPECT_EQ(h.bpmLabel.text().View(), u"0.0");
  EXPECT_EQ(h.elapsed.text().View(), u"00:00");
  EXPECT_EQ(h.remaining.text().View(), u"00:00");
  EXPECT_EQ(h.positionBar.GetValue(), 0);
}

// A tag is read off the UI thread: the file's name shows until it arrives, and
// the tags of a track that was replaced meanwhile never show.
TEST_F(ConsoleControls, TheTitleComesFromTheTagWhenItIsReadAndOnlyForTheTrackStillLoaded) {
  const WideString tagged = s.WriteTrack("Storage Card/Music/night.wav", session::ToneTrack(440, 3));
  {
    std::string tag = "TAGNight Drive";
    tag.resize(33, '\0');
    tag += "Kaito Mercer";
    tag.resize(128, '\0');
    std::ofstream(s.root.Host("Storage Card/Music/night.wav"), std::ios::binary | std::ios::app) << tag;
  }
  const ScreenHalf& h = s.console.half[A];
  ASSERT_EQ(s.console.LoadTrack(A, tagged), 1);
  EXPECT_EQ(h.title.text().View(), u"night");
  ASSERT_TRUE(s.PumpUntil([&] { return h.title.text().View() == u"Night Drive"; }));
  EXPECT_EQ(h.artist.text().View(), u"Kaito Mercer");

  ASSERT_EQ(s.console.LoadTrack(A, tagged), 1);
  ASSERT_EQ(s.console.LoadTrack(A, tone), 1);  // before the tagged track's tags were handled
  ASSERT_TRUE(s.console.engine->track(A)->WaitUntilDecoded(session::kWaitMs));
  ASSERT_TRUE(s.PumpUntil([&] { return h.artist.text().View() == u"Unknown Artist"; }));  // tone's own tags
  EXPECT_EQ(h.title.text().View(), u"tone");
}

TEST_F(ConsoleControls, PlayPauseCueAndCuePlayLightTheirLamps) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonPlayPause);
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {18, 0}, {18, 0x08}}));
  EXPECT_FALSE(s.DeckOf(A).paused());
  EXPECT_EQ(s.console.half[A].play.GetState(), ui::kLit);  // the on-screen twin

  s.Button(A, kButtonCue);  // playing: back to the cue point, paused; each change sends the whole byte
  EXPECT_EQ(s.Received(), (Frames{{18, 0x0A}, {18, 0x0A}, {18, 0x02}}));
  EXPECT_TRUE(s.DeckOf(A).paused());

  s.Button(A, kButtonCuePlay);
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {18, 0x04}, {18, 0x04}}));
  EXPECT_FALSE(s.DeckOf(A).paused());

  s.Button(A, kButtonPlayPause);
  EXPECT_EQ(s.Received(), (Frames{{18, 0x04}, {18, 0}, {18, 0}}));
  EXPECT_TRUE(s.DeckOf(A).paused());

  // The right half: the same bits on id 146.
  s.LoadReady(B, tone);
  s.Button(B, kButtonPlayPause);
  EXPECT_EQ(s.Received(), (Frames{{146, 0}, {146, 0}, {146, 0x08}}));
}

TEST_F(ConsoleControls, CueOnAPausedDeckArmsCuePlayToStoreHotCueOneWithoutStarting) {
  s.LoadReady(A, tone);
  Deck& deck = s.DeckOf(A);
  ASSERT_TRUE(deck.SeekTo(3000));
  const int32_t at = s.console.engine->track(A)->positionMs();
  s.Button(A, kButtonCue);
  EXPECT_TRUE(s.Received().empty());  // paused: only armed
  EXPECT_EQ(s.console.engine->track(A)->positionMs(), at);
  s.Button(A, kButtonCuePlay);
  EXPECT_EQ(s.Received(), (Frames{{22, 0x40}, {22, 0x40}, {22, 0x40}}));  // 35 on, 34 and 33 dark
  EXPECT_TRUE(deck.paused());
  EXPECT_EQ(deck.hotCue(0), at);
  EXPECT_EQ(deck.lastCue(), at);
  EXPECT_EQ(s.console.transport[A].cueArmed, 0);
}

TEST_F(ConsoleControls, CuePlayStartsFromZeroWithAutoPlayElseFromTheFirstSound) {
  struct Row {
    int32_t autoPlay;
    int32_t from;  // -1: the track's first sound
  } rows[] = {{1, 0}, {0, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.autoPlay);
    s.LoadReady(A, tone);  // one second of silence before the tone
    Track& track = *s.console.engine->track(A);
    ASSERT_TRUE(track.WaitUntilDecoded(session::kWaitMs));
    ASSERT_GT(track.firstSoundMs(), 900);
    s.console.transport[A].autoPlay = row.autoPlay;
    ASSERT_TRUE(s.DeckOf(A).SeekTo(5000));
    const auto before = std::chrono::steady_clock::now();
    s.Button(A, kButtonCuePlay);
    EXPECT_FALSE(s.DeckOf(A).paused());
    const int32_t at = track.positionMs();
    const auto playedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    const int32_t expected = row.from < 0 ? track.firstSoundMs() : 0;
    // Where it started: from there on by what has played since, plus what the
    // deck read ahead into the output's queue (a few hundred ms, more on a
    // busy machine; the two starts lie a second apart).
    EXPECT_GE(at, expected - 12);
    EXPECT_LE(at, expected + playedMs + 700);
    s.Button(A, kButtonPlayPause);
  }
}

TEST_F(ConsoleControls, PitchFaderWithRangeSix) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonPitchOn);
  s.Pump();  // the re-posted fader
  struct Row {
    int32_t value;
    float pitch;
    const char16_t* label;
  } rows[] = {{33, 0.0f, u"0.00%"},  {31, 0.0f, u"0.00%"},  {62, 5.625f, u"5.62%"} /* the exact tie rounds to even */,
              {63, 6.0f, u"6.00%"},  {0, -6.0f, u"-6.00%"}, {48, 3.0f, u"3.00%"},
              {34, 0.375f, u"0.38%"}};
  for (const Row& row : rows) {
    s.Control(PITCH_A, row.value);
    EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), row.pitch) << row.value;
    EXPECT_EQ(s.console.half[A].pitchLabel.text().ToUtf8(), WideString(row.label).ToUtf8()) << row.value;
    EXPECT_EQ(s.console.half[A].pitchFader.GetValue(), 63 - row.value);
    EXPECT_EQ(s.console.transport[A].lastPitchFader, row.value);
  }
  // Pitch off: the fader only moves its widget and is remembered.
  s.Button(A, kButtonPitchOn);
  s.Control(PITCH_A, 10);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 0.0f);
  EXPECT_EQ(s.console.half[A].pitchFader.GetValue(), 53);
  // ... also without a deck.
  s.Control(PITCH_B, 20);
  EXPECT_EQ(s.console.transport[B].lastPitchFader, 20);
}

// The surface reports no fader position at the greeting: pitch on before the
// fader has moved plays at 0 %, not at the bottom of the range.
TEST_F(ConsoleControls, PitchOnBeforeTheFaderMovesPlaysAtZeroPercent) {
  s.LoadReady(A, tone);
  s.SendButton(A, kButtonPlayPause);
  s.SendButton(A, kButtonPitchOn);
  EXPECT_TRUE(s.DeckOf(A).pitchEnabled());
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 0.0f);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitchTarget(), 0.0f);
  EXPECT_TRUE(s.console.half[A].pitchLabel.text().Equals(u"0.00%"));
  s.SendButton(A, kButtonPitchRange);  // 12 %: the centre is still 0 %
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 0.0f);
  s.Send(PITCH_A, 48);  // the fader moves: a quarter of the range up
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 6.0f);
}

TEST_F(ConsoleControls, PitchOnRangeAndKeyLockLamps) {
  s.LoadReady(A, tone);
  s.Control(PITCH_A, 62);
  s.Received();
  s.Button(A, kButtonKeyLock);  // pitch is off: refused
  EXPECT_TRUE(s.Received().empty());
  s.Button(A, kButtonPitchOn);  // range 6 lit, key lock dark, pitch on; the fader applies at once
  EXPECT_EQ(s.Received(), (Frames{{18, 0x20}, {18, 0x20}, {18, 0x20}, {18, 0x20}, {22, 0}, {22, 0x01}}));
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 5.625f);
  s.Button(A, kButtonPitchRange);  // 12 %: the re-posted fader takes the new range
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {18, 0x40}, {18, 0x40}, {18, 0x40}}));
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitch(), 11.25f);
  EXPECT_TRUE(s.console.half[A].pitchRange.text().Equals(u"12%"));
  s.Button(A, kButtonKeyLock);
  EXPECT_EQ(s.Received(), (Frames{{22, 0x81}}));
  EXPECT_EQ(s.console.half[A].keyLockLamp.GetState(), ui::kLit);
  s.Button(A, kButtonPitchOn);  // off: key lock off, every range lamp dark, pitch label 0
  EXPECT_EQ(s.Received(), (Frames{{18, 0x40}, {18, 0}, {18, 0}, {18, 0}, {22, 0x01}, {22, 0}}));
  EXPECT_FALSE(s.DeckOf(A).keyLock());
  EXPECT_TRUE(s.console.half[A].pitchLabel.text().Equals(u"0.00%"));
}

TEST_F(ConsoleControls, BendGlidesAwayAndReleaseReturnsToZeroNotToTheFader) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonPitchOn);
  s.Control(PITCH_A, 62);
  s.Button(A, kButtonBendUp);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitchTarget(), 25.0f);
  s.Button(A, kButtonBendDown);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitchTarget(), -25.0f);
  s.Button(A, kButtonBendRelease);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitchTarget(), 0.0f);
  s.Button(A, kButtonBendUp);
  s.Button(A, kButtonBendRelease2);
  EXPECT_FLOAT_EQ(s.DeckOf(A).pitchTarget(), 0.0f);
}

TEST_F(ConsoleControls, AutoPlayLampAndTheModelReportLightBothHalvesAtOnce) {
  s.Button(A, kButtonAutoPlay);  // works without a deck: auto-play off, single-track lamp lit
  EXPECT_EQ(s.Received(), (Frames{{21, 0x80}}));
  s.Button(A, kButtonAutoPlay);
  EXPECT_EQ(s.Received(), (Frames{{21, 0}}));
  s.Control(MODEL, kModel720);  // RV720: auto-play off on both halves
  EXPECT_EQ(s.Received(), (Frames{{21, 0x80}, {149, 0x80}}));
  EXPECT_EQ(s.console.model, kModelRV720);
  EXPECT_EQ(s.console.engine->routingMode(), AudioEngine::kMixWithCue);
  s.Control(MODEL, kModel740);
  EXPECT_EQ(s.Received(), (Frames{{21, 0}, {149, 0}}));
  EXPECT_EQ(s.console.model, kModelRV740);
  EXPECT_EQ(s.console.engine->routingMode(), AudioEngine::kSplitOutputs);
  s.Control(MODEL, 117);  // another value: nothing
  EXPECT_TRUE(s.Received().empty());
  EXPECT_EQ(s.console.model, kModelRV740);
}

TEST_F(ConsoleControls, FramesFromTheSurfaceReachTheHandlersThroughTheSerialLineAndTheLoop) {
  s.LoadReady(A, tone);
  // Play on the left, a pitch fader move on the right, and a broken frame between.
  std::vector<uint8_t> bytes;
  for (const Frame& f : {SurfaceFrame(BUTTON_A, kButtonPlayPause), SurfaceFrame(PITCH_B, 10)})
    bytes.insert(bytes.end(), f.begin(), f.end());
  bytes.insert(bytes.begin() + 4, {0x55, 0x33, 0x07});
  ASSERT_TRUE(s.pty.WriteAll(bytes));
  ASSERT_TRUE(s.PumpUntil([&] { return s.console.transport[B].lastPitchFader == 10; }));
  EXPECT_EQ(s.Received(), (Frames{{18, 0}, {18, 0}, {18, 0x08}}));
  EXPECT_FALSE(s.DeckOf(A).paused());
}

TEST_F(ConsoleControls, IdsAndCodesOutsideTheTablesDoNothing) {
  s.LoadReady(A, tone);
  for (int32_t id : {0, 47, 54, 55, 66, 127, 175, 177, 182, 183, 194, 255, -1, 256}) s.Control(id, 34);
  for (int32_t code : {0, 15, 37, 41, 44, -34, 127}) s.Button(A, code);
  for (int32_t code : {33, 35, 36}) s.Button(B, code);  // the left half's screen buttons only
  EXPECT_TRUE(s.Received().empty());
  EXPECT_TRUE(s.DeckOf(A).paused());
  EXPECT_EQ(s.console.screenMode, kWaveformScreen);
}

}  // namespace
