// Scenarios of the mixer, effect and sample controls, the browser and screen
// keys with auto-play through the lists, power-off and the touch calibration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/control_values.h"
#include "platform/settings_registry.h"
#include "tests/app/console_session.h"

namespace {

using session::ConsoleSession;
using session::Frames;
using namespace surface;

constexpr int A = 0, B = 1;

class ConsoleMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Start();
    tone = s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 12));
  }
  ConsoleSession s;
  WideString tone;
};

TEST_F(ConsoleMixer, GainAndToneKnobsActOnTheDeckOrOnTheDefaultRecord) {
  const DeckSettings& defaults = s.console.engine->defaults(A);
  // No deck: the default record, the gain read from 32.
  s.Control(GAIN_A, 36);
  EXPECT_EQ(defaults.words[DeckSettings::kTrim], 12);
  EXPECT_EQ(s.console.half[A].gainKnob.frame(), 18);
  s.Control(EQ_MID_A, 0);
  EXPECT_EQ(defaults.words[DeckSettings::kEqMid], -100);
  EXPECT_EQ(s.Received(), (Frames{{20, 0x04}}));
  s.Control(EQ_MID_A, 32);
  s.Received();

  s.LoadReady(A, tone);
  Deck& deck = s.DeckOf(A);
  EXPECT_EQ(deck.trim(), 12);  // the new deck started from the record
  s.Control(GAIN_A, 36);       // a deck: read from 36
  EXPECT_EQ(deck.trim(), 0);
  struct Row {
    int32_t value;
    int32_t eqLow;
    int knobFrame;
    Frames frames;
  } rows[] = {
      {31, 0, 16, {{20, 0}}},  {33, 0, 16, {{20, 0}}},  {0, -100, 0, {{20, 0x08}}}, {1, -96, 0, {{20, 0}}},
      {63, 96, 31, {{20, 0}}}, {30, -6, 15, {{20, 0}}}, {34, 6, 17, {{20, 0}}},
  };
  for (const Row& row : rows) {
    s.Control(EQ_LOW_A, row.value);
    EXPECT_EQ(deck.eqLow(), row.eqLow) << row.value;
    EXPECT_EQ(s.console.half[A].lowKnob.frame(), row.knobFrame) << row.value;
    EXPECT_EQ(s.Received(), row.frames) << row.value;
    EXPECT_EQ(deck.processor().lowKill(), row.value == 0) << row.value;
  }
  s.Control(EQ_HIGH_B, 0);  // the right half: its own bit
  EXPECT_EQ(s.Received(), (Frames{{148, 0x02}}));
}

TEST_F(ConsoleMixer, CrossfaderCurveAndChannelFadersByModel) {
  s.LoadReady(A, tone);
  s.LoadReady(B, tone);
  struct Row {
    int32_t model, curve, value;
    int32_t gainA, gainB;
  } rows[] = {
      {kModel720, 0, 32, 92, 92},   {kModel720, 0, 62, 0, 100},  {kModel720, 0, 61, 81, 100},
      {kModel720, 0, 1, 100, 0},    {kModel720, 0, 0, 100, 0},   {kModel720, 0, 2, 100, 80},
      {kModel720, 1, 32, 100, 100}, {kModel720, 1, 62, 0, 100},  {kModel720, 1, 1, 100, 0},
      {kModel740, 0, 62, 100, 100}, {kModel740, 1, 0, 100, 100}, {kModel740, 0, 32, 100, 100},
  };
  for (const Row& row : rows) {
    s.Control(MODEL, row.model);
    s.Control(XFADER_CURVE, row.curve);  // re-posts the last crossfader value
    s.Control(CROSSFADER, row.value);
    EXPECT_EQ(s.DeckOf(A).crossfaderGain(), row.gainA) << row.model << " " << row.curve << " " << row.value;
    EXPECT_EQ(s.DeckOf(B).crossfaderGain(), row.gainB) << row.model << " " << row.curve << " " << row.value;
    EXPECT_EQ(s.console.crossfader.GetValue(), row.value);
  }
  // The curve switch takes effect at once through the re-posted value.
  s.Control(MODEL, kModel720);
  s.Control(XFADER_CURVE, 0);
  s.Control(CROSSFADER, 32);
  ASSERT_EQ(s.DeckOf(A).crossfaderGain(), 92);
  s.Control(XFADER_CURVE, 1);
  EXPECT_EQ(s.DeckOf(A).crossfaderGain(), 100);
  EXPECT_EQ(s.DeckOf(B).crossfaderGain(), 100);
  // Unclamped in the default record: 0 gives deck A 105.
  s.Control(XFADER_CURVE, 0);
  s.Control(CROSSFADER, 0);
  EXPECT_EQ(s.console.engine->defaults(A).words[DeckSettings::kCrossfaderGain], 105);
  EXPECT_EQ(s.DeckOf(A).crossfaderGain(), 100);

  s.Control(CHANNEL_B, 32);
  EXPECT_EQ(s.DeckOf(B).volume(), 50);
  EXPECT_EQ(s.console.engine->defaults(B).words[DeckSettings::kVolume], 50);
  EXPECT_EQ(s.console.half[B].volumeFader.GetValue(), 32);
}

// The surface reports no crossfader position at the greeting: a curve switch
// before the crossfader moves applies the centre, and both decks stay heard.
TEST_F(ConsoleMixer, TheCurveSwitchBeforeTheCrossfaderMovesKeepsBothDecksHeard) {
  s.Send(MODEL, kModel720);
  s.LoadReady(A, tone);
  s.LoadReady(B, tone);
  s.Send(XFADER_CURVE, 1);  // sharp: both at 100 until the far ends
  EXPECT_EQ(s.DeckOf(A).crossfaderGain(), 100);
  EXPECT_EQ(s.DeckOf(B).crossfaderGain(), 100);
  s.Send(XFADER_CURVE, 0);  // smooth: both at 92 in the centre
  EXPECT_EQ(s.DeckOf(A).crossfaderGain(), 92);
  EXPECT_EQ(s.DeckOf(B).crossfaderGain(), 92);
  EXPECT_EQ(s.console.crossfader.GetValue(), 32);
}

TEST_F(ConsoleMixer, CueSelectorRoutesTheDecksToTheMonitor) {
  s.LoadReady(A, tone);
  s.LoadReady(B, tone);
  s.Control(MODEL, kModel720);
  struct Row {
    int32_t value;
    bool cueA, cueB;
    int32_t monitorA, monitorB;
  } rows[] = {{0, true, false, 100, 0},  {19, true, false, 40, 0}, {20, false, false, 37, 0}, {32, false, false, 0, 0},
              {43, false, false, 0, 34}, {44, false, true, 0, 37}, {63, false, true, 0, 96}};
  for (const Row& row : rows) {
    s.Control(CUE_MIX, row.value);
    EXPECT_EQ(s.DeckOf(A).cueOn(), row.cueA) << row.value;
    EXPECT_EQ(s.DeckOf(B).cueOn(), row.cueB) << row.value;
    EXPECT_EQ(s.DeckOf(A).monitorGain(), row.monitorA) << row.value;
    EXPECT_EQ(s.DeckOf(B).monitorGain(), row.monitorB) << row.value;
  }
  EXPECT_EQ(s.console.engine->defaults(A).words[DeckSettings::kMonitorGain], -96);  // ApplySettings clamps
  EXPECT_EQ(s.console.engine->defaults(B).words[DeckSettings::kCueOn], 1);
  s.Control(MODEL, kModel740);
  s.Control(CUE_MIX, 0);
  EXPECT_FALSE(s.DeckOf(A).cueOn());
  EXPECT_EQ(s.DeckOf(A).monitorGain(), 100);
  EXPECT_EQ(s.console.engine->defaults(A).words[DeckSettings::kMonitorGain], 0);
  EXPECT_EQ(s.console.engine->defaults(B).words[DeckSettings::kMonitorGain], 100);
}

TEST_F(ConsoleMixer, EffectSelectOnAndKnobs) {
  s.Button(A, kButtonEffectSelect);  // no deck: nothing
  EXPECT_TRUE(s.console.half[A].effectName.text().Equals(u"ECHO"));
  s.LoadReady(A, tone);
  TrackEffects& fx = s.console.engine->track(A)->effects();
  const char16_t* names[] = {u"FLANGE", u"FILTER", u"ECHO"};
  for (const char16_t* name : names) {
    s.Button(A, kButtonEffectSelect);
    EXPECT_TRUE(s.console.half[A].effectName.text().Equals(name));
    EXPECT_EQ(s.Received(), (Frames{{22, 0}}));
  }
  s.Button(A, kButtonEffectOn);
  EXPECT_EQ(s.Received(), (Frames{{22, 0x04}}));
  EXPECT_TRUE(fx.IsEffectOn(TrackEffects::kEcho));
  EXPECT_EQ(s.console.half[A].echoButton.GetState(), ui::kLitMarked);
  EXPECT_EQ(s.console.half[A].effectSwitch.GetState(), ui::kLit);
  struct Row {
    int32_t knob, parameter;
    int frame;
  } rows[] = {{0, 0, 0}, {1, 1, 0}, {31, 31, 15}, {32, 32, 16}, {33, 33, 16}, {62, 62, 31}, {63, 64, 31}};
  for (const Row& row : rows) {
    s.Control(FX_KNOB1_A, row.knob);
    s.Control(FX_KNOB2_A, row.knob);
    EXPECT_EQ(fx.EffectParamA(), row.parameter) << row.knob;
    EXPECT_EQ(fx.EffectParamB(), row.parameter) << row.knob;
    EXPECT_EQ(s.console.half[A].effectKnob1.frame(), row.frame) << row.knob;
    EXPECT_EQ(s.console.half[A].effectKnob2.frame(), row.frame) << row.knob;
  }
}

TEST_F(ConsoleMixer, MovingTheSampleCursorStopsARecordingAndThePadShowsItsSample) {
  s.LoadReady(A, tone);
  s.Button(A, kButtonPlayPause);
  s.Received();
  Sampler& slot = s.console.engine->sampler(0);
  s.Button(A, kButtonSampleRecord);
  EXPECT_EQ(s.Received(), (Frames{{22, 0}, {150, 0}}));  // 30 dark, 130 as the right slot plays
  ASSERT_TRUE(slot.recording());
  ASSERT_TRUE(s.PumpUntil([&] { return s.console.half[A].recordLamp.GetState() == ui::kLit; }));  // notice 11
  ASSERT_TRUE(s.PumpUntil([&] { return slot.length() > 20000; }));
  s.Control(SAMPLE_SELECT_A, 1);
  EXPECT_FALSE(slot.recording());
  EXPECT_EQ(s.console.engine->leftSlot(), 1);
  EXPECT_EQ(s.console.half[A].recordLamp.GetState(), ui::kUnlit);
  EXPECT_EQ(s.console.half[A].sampleLamp[1].frame(), kPadEmptySelected);
  ASSERT_TRUE(s.PumpUntil([&] { return s.console.half[A].sampleLamp[0].frame() == kPadRecorded; }));  // notice 12
  EXPECT_EQ(s.console.half[B].sampleLamp[0].frame(), kPadRecordedSelected);  // the right cursor is on it
  s.Control(SAMPLE_SELECT_A, -1);                                            // back, and play it
  s.Received();
  s.Button(A, kButtonSamplePlay);
  EXPECT_EQ(s.Received(), (Frames{{22, 0x02}, {150, 0x02}}));  // both cursors are on the playing slot
  EXPECT_EQ(s.console.half[A].sampleLamp[0].frame(), kPadPlayingSelected);
  s.Control(SAMPLE_VOLUME_A, 20);
  EXPECT_EQ(slot.volume(), 31);
  EXPECT_EQ(s.console.half[B].sampleVolumeKnob.frame(), 10);  // the other half's cursor is on it too
  s.Button(A, kButtonSamplePlay);
  EXPECT_EQ(s.Received(), (Frames{{22, 0}, {150, 0}}));
  EXPECT_EQ(s.console.half[A].sampleLamp[0].frame(), kPadRecordedSelected);
  s.Control(SAMPLE_SELECT_B, -1);  // the right cursor wraps to slot 11
  EXPECT_EQ(s.console.engine->rightSlot(), 11);
}

class ConsoleBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sorted by name: a.wav, b (a folder), c.wav, d.m3u.
    a = s.WriteTrack("Storage Card/Set/a.wav", session::ToneTrack(440, 4));
    s.WriteTrack("Storage Card/Set/b/inner.wav", session::ToneTrack(440, 1));
    c = s.WriteTrack("Storage Card/Set/c.wav", session::ToneTrack(660, 4));
    std::ofstream(s.root.Host("Storage Card/Set/d.m3u")) << "Set\\c.wav\r\nSet\\a.wav\r\n";
    s.Start();
    EXPECT_TRUE(s.console.browser->WaitForScans(1, session::kWaitMs));
  }
  // Shows the browser and draws it once: a list moves only once it was drawn.
  void ShowBrowser() {
    if (s.console.screenMode != kBrowserScreen) s.Button(A, kButtonListSwitch);
    ASSERT_EQ(s.console.screenMode, kBrowserScreen);
    s.console.Paint();
  }
  // Opens the entry named `name` of the folder list.
  void Open(const std::u16string& name) {
    ShowBrowser();
    ui::ListView& list = s.console.fileList;
    // A root rescan may finish just after a folder was opened, before the
    // folder's own scan fills the list: wait for the entry, not a scan count.
    ASSERT_TRUE(s.PumpUntil([&] {
      for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetName(i).Equals(name)) return true;
      return false;
    })) << "no entry of that name";
    s.console.Paint();
    for (int i = 0; i < list.GetCount() && !list.GetSelectedName().Equals(name); ++i) s.Control(BROWSE, 1);
    ASSERT_TRUE(list.GetSelectedName().Equals(name));
    const uint64_t scans = s.console.browser->ScansCompleted();
    s.Button(A, kButtonBrowserOpen);
    if (list.GetIcon(list.GetSelection()) == ui::kIconFolder) {
      ASSERT_TRUE(s.console.browser->WaitForScans(scans + 1, session::kWaitMs));
      s.console.Paint();
    }
  }
  ConsoleSession s;
  WideString a, c;
};

TEST_F(ConsoleBrowser, ScreenButtonsByModel) {
  EXPECT_EQ(s.console.screenMode, kDeckScreen);
  s.Control(BROWSE, 1);  // not the browser: nothing
  s.Button(A, kButtonWaveformScreen);
  EXPECT_EQ(s.console.screenMode, kWaveformScreen);
  s.Button(A, kButtonDeckScreen);
  EXPECT_EQ(s.console.screenMode, kDeckScreen);
  s.Button(A, kButtonListSwitch);
  EXPECT_EQ(s.console.screenMode, kBrowserScreen);
  s.Button(A, kButtonDeckScreen);  // RV720: the deck screen from anywhere
  EXPECT_EQ(s.console.screenMode, kDeckScreen);
  s.Control(MODEL, kModel740);
  struct Row {
    int32_t from, to;
  } rows[] = {{kBrowserScreen, kWaveformScreen}, {kWaveformScreen, kDeckScreen}, {kDeckScreen, kWaveformScreen}};
  for (const Row& row : rows) {
    s.console.SetScreen(row.from);
    s.Button(A, kButtonDeckScreen);
    EXPECT_EQ(s.console.screenMode, row.to) << row.from;
  }
}

TEST_F(ConsoleBrowser, TheListSwitchTogglesTheFocusTabsAndLabel) {
  Open(u"Storage Card");
  Open(u"Set");
  EXPECT_TRUE(s.console.pathLabel.text().Equals(u"\\Storage Card\\Set\\"));
  s.Button(A, kButtonListSwitch);
  EXPECT_EQ(s.console.ListFocus(), 1);
  EXPECT_EQ(s.console.playlistButton.GetState(), ui::kLit);
  EXPECT_EQ(s.console.explorerButton.GetState(), ui::kUnlit);
  EXPECT_TRUE(s.console.pathLabel.text().Equals(library::kNoPlaylistPrompt));
  s.Button(A, kButtonBrowserOpen);  // the left key opens only from the folder list
  EXPECT_EQ(s.console.ListFocus(), 1);
  s.Button(A, kButtonListSwitch);
  EXPECT_EQ(s.console.ListFocus(), 0);
  EXPECT_TRUE(s.console.pathLabel.text().Equals(u"\\Storage Card\\Set\\"));
  EXPECT_EQ(s.console.explorerButton.GetState(), ui::kLit);
}

TEST_F(ConsoleBrowser, LoadMarksTheRowAndAutoPlayGoesOnToTheNextFileSkippingFolders) {
  Open(u"Storage Card");
  Open(u"Set");
  ASSERT_TRUE(s.console.fileList.GetSelectedName().Equals(u"a.wav"));
  s.Button(A, kButtonLoad);
  EXPECT_EQ(s.console.screenMode, kWaveformScreen);
  ASSERT_NE(s.console.engine->track(A), nullptr);
  EXPECT_TRUE(s.console.engine->track(A)->path().Equals(a.View()));
  EXPECT_EQ(s.console.fileList.GetMarked(), 0);
  ASSERT_TRUE(s.console.engine->track(A)->WaitUntilDecoded(session::kWaitMs));
  s.Button(A, kButtonPlayPause);
  s.Received();

  // The end of a.wav: b is a folder, c.wav is next; it starts by itself.
  s.console.OnDeckNotify(kDeckTrackEnd, 1);
  ASSERT_NE(s.console.engine->track(A), nullptr);
  EXPECT_TRUE(s.console.engine->track(A)->path().Equals(c.View()));
  EXPECT_EQ(s.console.fileList.GetMarked(), 2);
  Deck& deck = s.DeckOf(A);
  ASSERT_TRUE(s.PumpUntil([&] { return !deck.paused(); }));  // ready: its play/pause was pressed
  EXPECT_EQ(s.console.lampBytes[0] & 0x08, 0x08);

  // The end of c.wav: only a playlist below it, so the set ends here.
  s.Received();
  s.console.OnDeckNotify(kDeckTrackEnd, 1);
  EXPECT_TRUE(s.console.engine->track(A)->path().Equals(c.View()));
  EXPECT_FALSE(deck.wantPlay());
  EXPECT_TRUE(deck.resetOnPlay());
}

// The deck rests briefly at its end and then pauses itself; a busy UI thread
// that handles the end's notice only after that still goes on to the next track.
TEST_F(ConsoleBrowser, AutoPlayGoesOnWhenTheEndIsHandledAfterTheDeckPausedItself) {
  const WideString first = s.WriteTrack("Storage Card/Short/1.wav", session::ToneTrack(440, 0.4));
  const WideString second = s.WriteTrack("Storage Card/Short/2.wav", session::ToneTrack(660, 4));
  s.Send(MODEL, kModel740);  // auto-play on
  Open(u"Storage Card");
  Open(u"Short");
  ASSERT_TRUE(s.console.fileList.GetSelectedName().Equals(u"1.wav"));
  s.SendButton(A, kButtonLoad);
  ASSERT_TRUE(s.console.engine->track(A)->WaitUntilDecoded(session::kWaitMs));
  s.SendButton(A, kButtonPlayPause);
  Deck& deck = s.DeckOf(A);
  // The UI thread is held until the deck has reached its end and paused itself.
  ASSERT_TRUE(ConsoleSession::WaitWithoutPumping([&] { return deck.paused(); }));
  s.Pump();
  ASSERT_NE(s.console.engine->track(A), nullptr);
  EXPECT_TRUE(s.console.engine->track(A)->path().Equals(second.View()));
  ASSERT_TRUE(s.PumpUntil([&] { return s.console.engine->deck(A) && !s.console.engine->deck(A)->paused(); }));
}

TEST_F(ConsoleBrowser, AutoPlayThroughAPlaylistAndTheTempoOnTheMarkedRow) {
  Open(u"Storage Card");
  Open(u"Set");
  Open(u"d.m3u");
  ASSERT_EQ(s.console.ListFocus(), 1);
  s.console.Paint();
  ASSERT_EQ(s.console.playlistList.GetCount(), 2);
  s.Button(B, kButtonLoad);  // the first entry, c.wav, into deck B
  ASSERT_NE(s.console.engine->track(B), nullptr);
  EXPECT_TRUE(s.console.engine->track(B)->path().EqualsIgnoreCase(c.View()));
  EXPECT_EQ(s.console.playlistList.GetMarked(), 0);
  EXPECT_EQ(s.console.fileList.GetMarked(), -1);
  // A tempo shows on the marked row and is stored.
  s.console.engine->view(B).SetKnownTempo(128.0f);
  s.console.OnTempoReady(kTempoReadyCode, 1);
  EXPECT_TRUE(s.console.playlistList.GetDetail(0).Equals(u"128.0"));
  ASSERT_TRUE(s.console.trackStore->Find(c.View()).has_value());
  EXPECT_FLOAT_EQ(s.console.trackStore->Find(c.View())->bpm, 128.0f);
  // A tempo of the other deck does not go onto this deck's row.
  s.console.transport[A].autoPlay = 1;
  ASSERT_EQ(s.console.LoadTrack(A, a), 1);
  s.console.engine->view(A).SetKnownTempo(90.0f);
  s.console.OnTempoReady(kTempoReadyCode, 0);
  EXPECT_TRUE(s.console.playlistList.GetDetail(0).Equals(u"128.0"));

  ASSERT_TRUE(s.console.engine->track(B)->WaitUntilDecoded(session::kWaitMs));
  s.Button(B, kButtonPlayPause);
  s.console.OnDeckNotify(kDeckTrackEnd, 2);
  EXPECT_TRUE(s.console.engine->track(B)->path().EqualsIgnoreCase(a.View()));
  EXPECT_EQ(s.console.playlistList.GetMarked(), 1);
}

// A sample still recording at power-off is ended and saved with the rest.
TEST(ConsolePower, ASampleStillRecordingAtPowerOffIsOnDiskAfterIt) {
  ConsoleSession s;
  s.Start();
  s.LoadReady(A, s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 6)));
  s.SendButton(A, kButtonPlayPause);
  s.SendButton(A, kButtonSampleRecord);  // slot 0, under the left cursor
  const Sampler& slot = s.console.engine->sampler(0);
  ASSERT_TRUE(slot.recording());
  ASSERT_TRUE(ConsoleSession::WaitWithoutPumping([&] { return slot.length() > 50000; }));
  s.SendButton(A, kButtonPower);
  const std::string file = s.root.Host("NandFlash/samples/SAMPLE0.sam");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), Sampler::kHeaderBytes + slot.length());
  EXPECT_FALSE(slot.recording());
  EXPECT_GT(slot.length(), 50000u);
}

// The shutdown screen with "Shutting down..." is what the DJ sees while the
// console saves and darkens the surface, not a frozen deck screen.
TEST(ConsolePower, TheShutdownScreenIsShownBeforeTheSurfaceGoesDark) {
  session::ConsoleSession* session = nullptr;
  auto window = std::make_unique<session::RecordingWindow>([&] { return session->pty.Unread(); });
  session::RecordingWindow& shown = *window;
  ConsoleSession s({}, std::move(window));
  session = &s;
  s.Start();
  s.LoadReady(A, s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 6)));
  s.Received();
  const size_t before = shown.shows.size();
  s.SendButton(A, kButtonPower);
  ASSERT_GT(shown.shows.size(), before);
  const session::RecordingWindow::Shown& first = shown.shows[before];
  EXPECT_EQ(first.framesSentBytes, 0u) << "shown only after the dark lamps";
  const platform::Surface& screen = *s.console.display.primary;
  EXPECT_EQ(first.pixels, std::vector<uint16_t>(screen.Pixels(), screen.Pixels() + screen.Width() * screen.Height()));
  EXPECT_EQ(s.Received().size(), 11u);  // the ten dark lamp bytes and the closing frame came after it
}

TEST(ConsolePower, PowerOffSavesDarkensTheSurfaceSuspendsAndRunsOn) {
  for (int side : {A, B}) {
    SCOPED_TRACE(side);
    char suspended[] = "/tmp/tavrel-suspend-XXXXXX";
    const int fd = mkstemp(suspended);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(suspended);
    platform::HostOptions options;
    options.suspendCommand = std::string("touch ") + suspended;
    ConsoleSession s(options);
    s.Start();
    const WideString tone = s.WriteTrack("Storage Card/Music/tone.wav", session::ToneTrack(440, 6));
    s.LoadReady(A, tone);
    s.Button(A, kButtonPlayPause);
    s.Button(A, kButtonAutoPlay);
    s.console.trackStore->Update(TrackSettings{tone, 120.0f, -1, -1, -1});
    s.Received();
    const uint8_t cached = s.console.lampBytes[0];

    // The surface's side: when each frame arrives.
    Frames frames;
    std::vector<std::chrono::steady_clock::time_point> arrived;
    std::thread surfaceSide([&] {
      for (int i = 0; i < 11; ++i) {
        const auto f = session::AsFrames(s.pty.Read(4));
        if (f.empty()) return;
        frames.push_back(f[0]);
        arrived.push_back(std::chrono::steady_clock::now());
      }
    });
    s.Button(side, kButtonPower);
    surfaceSide.join();
    EXPECT_EQ(s.console.screenMode, kShutdownScreen);
    EXPECT_TRUE(s.console.statusLine.text().Equals(u"Shutting down..."));
    EXPECT_EQ(s.console.engine->deck(A), nullptr);
    EXPECT_EQ(
        frames,
        (Frames{
            {18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0}, {146, 0}, {147, 0}, {148, 0}, {149, 0}, {150, 0}, {160, 0}}));
    ASSERT_EQ(arrived.size(), 11u);
    EXPECT_GE(arrived[10] - arrived[9], std::chrono::milliseconds(90));  // about 100 ms later
    EXPECT_TRUE(s.Received(200).empty());
    EXPECT_EQ(s.console.lampBytes[0], cached);        // the cached bytes are kept
    EXPECT_TRUE(std::filesystem::exists(suspended));  // the suspend command ran
    std::remove(suspended);
    // Saved at power-off, and only when something changed.
    const std::string media = s.root.Host("NandFlash/MediaData/MediaData.txt");
    ASSERT_TRUE(std::filesystem::exists(media));
    const auto written = std::filesystem::last_write_time(media);
    EXPECT_FALSE(s.console.trackStore->Dirty());

    // Resumed: the browser and loading work again, on new decks.
    EXPECT_EQ(s.console.LoadTrack(side, tone), 1);
    EXPECT_NE(s.console.engine->deck(side), nullptr);
    s.Received();
    s.Button(side, kButtonPower);
    s.Received(200);
    EXPECT_EQ(std::filesystem::last_write_time(media), written);
  }
}

TEST(ConsolePower, TouchCalibrationIsRewrittenOnlyWhenItDiffers) {
  constexpr char16_t kKey[] = u"HARDWARE\\DEVICEMAP\\TOUCH";
  const std::string kDefault = "2050,2023 3196,2592 3193,1445 925,1432 935,2572";
  struct Row {
    const char* name;
    bool key;
    const char* stored;  // null: no value
    bool rewritten;
  } rows[] = {
      {"no key", false, nullptr, false},
      {"no value", true, nullptr, true},
      {"another value", true, "1,1 2,2", true},
      {"the default", true, kDefault.c_str(), false},
      {"empty", true, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixtures::DeviceFolder root;
    const std::string file = root.Host("Registry/HARDWARE/DEVICEMAP/TOUCH/CalibrationData");
    if (row.key) {
      ASSERT_TRUE(platform::CreateRegistryKey(kKey));
    }
    if (row.stored != nullptr) std::ofstream(file) << row.stored;
    struct stat before {};
    const bool existed = ::stat(file.c_str(), &before) == 0;
    Console console;
    console.EnforceTouchCalibration();
    struct stat after {};
    const bool exists = ::stat(file.c_str(), &after) == 0;
    EXPECT_EQ(exists, row.key);
    if (!row.key) {
      EXPECT_FALSE(std::filesystem::exists(root.Host("Registry")));
      continue;
    }
    EXPECT_EQ(platform::ReadRegistryValue(kKey, u"CalibrationData")->ToUtf8(), kDefault);
    // A rewrite puts a new file in place; an equal value is left alone.
    EXPECT_EQ(!existed || before.st_ino != after.st_ino, row.rewritten);
  }
}

TEST(SettingsRegistry, KeysAreFoldersUnderTheRegistryAndNoKeyLeavesIt) {
  fixtures::DeviceFolder root;
  for (const char16_t* bad : {u"", u"A\\..\\B", u"..", u"A\\\\B", u"A/B", u"\\A", u"A\\"}) {
    EXPECT_FALSE(platform::RegistryKeyFolder(bad).has_value());
    EXPECT_FALSE(platform::CreateRegistryKey(bad));
  }
  EXPECT_TRUE(platform::RegistryKeyFolder(u"A\\B")->Equals(u"\\Registry\\A\\B\\"));
  EXPECT_FALSE(platform::WriteRegistryValue(u"K", u"V", u"x"));  // no key yet
  ASSERT_TRUE(platform::CreateRegistryKey(u"K"));
  EXPECT_FALSE(platform::WriteRegistryValue(u"K", u"..", u"x"));
  EXPECT_TRUE(platform::WriteRegistryValue(u"K", u"V", u"1,2 3,4"));
  EXPECT_TRUE(platform::ReadRegistryValue(u"K", u"V")->Equals(u"1,2 3,4"));
  EXPECT_FALSE(std::filesystem::exists(root.Host("Registry/K/V.new")));
  // A value bigger than any calibration is not read.
  std::ofstream(root.Host("Registry/K/Big")) << std::string(platform::kMaxValueBytes + 1, '7');
  EXPECT_FALSE(platform::ReadRegistryValue(u"K", u"Big").has_value());
}

}  // namespace
