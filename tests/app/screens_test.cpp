// The console's four screens: switching, what each paint draws, the status
// line, the lamps' on-screen twins, the sample pads and effect buttons, and
// the screenshots of every screen with a track on each deck (written under
// build/screens), probed where each object must stand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/console.h"
#include "library/track_tags.h"
#include "platform/audio_sink.h"
#include "tests/library/library_fixtures.h"

namespace {

// The rate shared by the generated tracks and the sample slot file. The byte counts below follow
// from it: one second of 16-bit stereo is kRate * 4 = 176,400 bytes.
constexpr int kRate = 44100;

// Reads one RGB565 pixel by treating the rows as tightly packed, Width() pixels each. There is no
// bounds check, so callers must keep x and y on the surface.
uint16_t At(const platform::Surface& s, int x, int y) { return s.Pixels()[y * s.Width() + x]; }

// A 16-bit stereo WAV of `seconds` that looks like music on a waveform: a kick
// on every beat at `bpm`, a bass tone and hats, in phrases of rising energy,
// with an end tag naming title and artist.
std::string TrackFile(double seconds, double bpm, double tone, const char* title, const char* artist) {
  // A fraction of a frame is cut off. At 40 seconds this gives 1,764,000 frames, so 7,056,000
  // bytes at 4 bytes a frame.
  const auto frames = static_cast<uint32_t>(seconds * kRate);
  std::string pcm(frames * 4, '\0');
  // The seed is fixed, so a given set of arguments yields the same bytes, and with them the same
  // waveform, on each run.
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = t * bpm / 60.0;
    // Position within the current beat, from 0 up to but not including 1. The kick's decay
    // restarts from it and the bass changes its level by it.
    const double inBeat = beat - std::floor(beat);
    // The level climbs from 0.45 to almost 1.0 over 32 beats and then falls back. At 124 bpm a
    // phrase lasts 32 * 60 / 124, about 15.5 s, so a 40 s track shows two full climbs and part of
    // a third.
    const double phrase = 0.45 + 0.55 * (std::fmod(beat, 32.0) / 32.0);
    // Relies on unsigned arithmetic wrapping at 32 bits. The hat below takes the upper 16 bits and
    // maps 0-65535 onto -1 to just under 1.
    noise = noise * 1664525u + 1013904223u;
    // Sounds for the first 0.04 beat of each half beat, which is about 19 ms at 124 bpm.
    const double hat = (std::fmod(beat, 0.5) < 0.04 ? 0.25 : 0.0) * ((noise >> 16) / 32768.0 - 1.0);
    // The envelope has fallen to e^-4.5, about 0.01, by the middle of the beat, which leaves a
    // clear peak per beat. The inner exponential bends the tone at the start of the beat.
    const double kick = std::exp(-inBeat * 9.0) * std::sin(2 * M_PI * 55.0 * t * (1.0 + std::exp(-inBeat * 20.0)));
    const double bass = 0.3 * std::sin(2 * M_PI * tone * t) * (inBeat > 0.5 ? 1.0 : 0.4);
    // The three parts can add up to 0.7 + 0.3 + 0.25 = 1.25, so the clamp is needed. After it the
    // product stays within 30000 either way and fits the 16-bit cast below.
    const double v = std::clamp(phrase * (0.7 * kick + bass + hat), -1.0, 1.0) * 30000.0;
    const auto s = static_cast<int16_t>(v);
    for (int c = 0; c < 2; ++c) std::memcpy(&pcm[i * 4 + c * 2], &s, 2);
  }
  // The header is told the size of the audio alone. The tag goes after the audio and is not
  // counted in that size.
  const auto header = platform::StereoWavHeader(kRate, static_cast<uint32_t>(pcm.size()));
  // Zero-filled first, so a title or artist shorter than its field is padded with zeros.
  std::string tag(library::kEndTagBytes, '\0');
  std::memcpy(tag.data(), "TAG", 3);
  // A text longer than the field is cut, and no terminator is written. The title starts at byte 3
  // and the artist at byte 33.
  std::memcpy(tag.data() + 3, title, std::min(std::strlen(title), library::kEndTagFieldBytes));
  std::memcpy(tag.data() + 33, artist, std::min(std::strlen(artist), library::kEndTagFieldBytes));
  return std::string(header.begin(), header.end()) + pcm + tag;
}

// A sample slot's file: PCM format record, volume, then 0.5 s of audio.
std::string SampleFile() {
  // The format record takes bytes 0-17 and the volume bytes 18-21. Bytes 16 and 17 are not written
  // below and stay zero.
  std::string f(22, '\0');
  const uint16_t tag = 1, channels = 2, blockAlign = 4, bits = 16;
  const uint32_t rate = kRate, bytesPerSecond = kRate * 4;
  const int32_t volume = 60;
  std::memcpy(&f[0], &tag, 2);
  std::memcpy(&f[2], &channels, 2);
  std::memcpy(&f[4], &rate, 4);
  std::memcpy(&f[8], &bytesPerSecond, 4);
  std::memcpy(&f[12], &blockAlign, 2);
  std::memcpy(&f[14], &bits, 2);
  std::memcpy(&f[18], &volume, 4);
  // kRate * 2 = 88,200 bytes, half of the 176,400 in a second. Each sample is 0x1010, a constant
  // level rather than a tone.
  return f + std::string(kRate * 2, '\x10');
}

// Gives each test a fresh console over its own temporary folder, with samples in slots 1, 4 and 9
// of the ten. Helpers collect the deck screen's widgets and compare skin images with the primary
// surface.
class ScreensTest : public ::testing::Test {
 protected:
  // The sample files are written before Init, because the pad test expects their slots to show as
  // recorded without any further loading. A failed ASSERT here keeps the test body from running,
  // so the bodies may use the display and engine unchecked.
  void SetUp() override {
    for (int slot : {1, 4, 9}) root.File("NandFlash/samples/SAMPLE" + std::to_string(slot) + ".sam", SampleFile());
    console.Init(nullptr);
    ASSERT_NE(console.display.primary, nullptr);
    ASSERT_TRUE(console.engine);
  }
  void TearDown() override { console.Shutdown(); }

  platform::Surface& Screen() { return *console.display.primary; }
  // Returns a copy, so a picture taken before a later Paint can still be compared with the screen
  // afterwards.
  std::vector<uint16_t> Pixels() {
    return std::vector<uint16_t>(Screen().Pixels(), Screen().Pixels() + Screen().Width() * Screen().Height());
  }
  // Every deck-screen object, for the redraw checks.
  std::vector<ui::Widget*> DeckScreenWidgets() {
    // Holds pointers into the console's own members, so the list is good only while the console
    // lives. The sliders are not in it; DeckScreenSliders gathers them.
    std::vector<ui::Widget*> all;
    for (ScreenHalf& h : console.half) {
      for (ui::Widget* w :
           {&h.cover,       &h.title,      &h.artist,       &h.pitchLabel, &h.bpmLabel,   &h.keyLockLamp,
            &h.sampleName,  &h.effectName, &h.effectSwitch, &h.recordLamp, &h.pitchRange, &h.effectKnob1,
            &h.effectKnob2, &h.gainKnob,   &h.highKnob,     &h.midKnob,    &h.lowKnob,    &h.sampleVolumeKnob,
            &h.cuePlay,     &h.cue,        &h.play,         &h.loopIn,     &h.loopOut})
        all.push_back(w);
      for (ui::Widget& w : h.loopLength) all.push_back(&w);
      for (ui::Widget& w : h.sampleLamp) all.push_back(&w);
      for (ui::Widget& w : h.hotCue) all.push_back(&w);
    }
    return all;
  }
  std::vector<ui::Slider*> DeckScreenSliders() {
    // The crossfader comes first, then three sliders for each half. The order is the same on each
    // call, and the fader test needs that to put saved values back by index.
    std::vector<ui::Slider*> all{&console.crossfader};
    for (ScreenHalf& h : console.half)
      for (ui::Slider* s : {&h.sampleProgress, &h.pitchFader, &h.volumeFader}) all.push_back(s);
    return all;
  }
  ui::Surface* Skin(int id, int copy = 0) {
    return console.skin.Get(console.display.instance, console.display.display.get(), id, copy);
  }
  // Mismatches between the opaque pixels of `source` in `image` (the whole
  // image when empty) and the screen, with the source's corner at (x, y).
  // Pixels of the colour `key` are transparent and skipped.
  int Mismatches(ui::Surface* image, int x, int y, platform::Rect source = {}, uint32_t key = ui::kKeyMagenta) {
    // A missing image gives -1, so a check that expects 0 fails instead of reading through a null
    // pointer.
    if (image == nullptr) return -1;
    if (source.Empty()) source = {0, 0, image->Width(), image->Height()};
    int wrong = 0;
    for (int sy = source.top; sy < source.bottom; ++sy)
      for (int sx = source.left; sx < source.right; ++sx) {
        const uint16_t p = image->Pixels()[sy * image->Width() + sx];
        // The key is converted to 565 first because the image's pixels are already in that form.
        // An area made wholly of the key colour therefore counts no mismatch.
        if (p == platform::ColourTo565(key)) continue;
        // Source coordinates are shifted so that the corner of the rectangle lands on (x, y). With
        // x = 400 and source.left = 400, source column 410 is compared with screen column 410.
        wrong += At(Screen(), x + sx - source.left, y + sy - source.top) != p;
      }
    return wrong;
  }

  // Declared before the console, so it is destroyed after it and the folder object outlives
  // whatever the console still holds.
  librarytest::TempRoot root;
  Console console;
};

TEST_F(ScreensTest, StartUpShowsTheDeckScreenWithTheInitialLooks) {
  EXPECT_EQ(console.screenMode, 1);
  EXPECT_EQ(console.statusLine.text().View(), u"Version V1.10.");
  console.Paint();
  for (int i = 0; i < kHalves; ++i) {
    ScreenHalf& h = console.half[i];
    for (ui::Widget* knob : {&h.effectKnob1, &h.effectKnob2, &h.gainKnob, &h.highKnob, &h.midKnob, &h.lowKnob})
      EXPECT_EQ(knob->frame(), 16);
    EXPECT_EQ(h.sampleVolumeKnob.frame(), i == 0 ? 16 : 0) << "the right sample knob starts turned down";
    EXPECT_EQ(h.title.text().View(), u"Title");
    EXPECT_EQ(h.pitchLabel.text().View(), u"0.00%");
    // Echo starts as the selected effect but switched off, which has a look of its own; flange
    // starts neither selected nor on.
    EXPECT_EQ(h.echoButton.GetState(), ui::kUnlitMarked);
    EXPECT_EQ(h.flangeButton.GetState(), ui::kUnlit);
  }
  EXPECT_EQ(console.crossfader.GetValue(), 40);
  EXPECT_EQ(console.half[0].sampleProgress.GetValue(), 0) << "fed from the idle slot";
  EXPECT_EQ(console.explorerButton.GetState(), ui::kLit);
  EXPECT_EQ(console.playlistButton.GetState(), ui::kUnlit);
}

TEST_F(ScreensTest, AskingForTheCurrentScreenDrawsNothing) {
  console.Paint();
  uint16_t* px = nullptr;
  int pitch = 0;
  ASSERT_GE(Screen().Lock(&px, &pitch), 0);
  // Paints a marker over part of hot cue A1, whose image stands at (13, 371). Any redraw of that
  // button would wipe it out, so finding the marker later proves nothing was drawn there.
  for (int y = 371; y < 380; ++y)
    for (int x = 13; x < 40; ++x) px[y * 800 + x] = 0x1234;
  console.SetScreen(1);
  console.Paint();
  EXPECT_EQ(At(Screen(), 20, 375), 0x1234);
  for (ui::Widget* w : DeckScreenWidgets()) EXPECT_FALSE(w->TakeRedraw());
}

TEST_F(ScreensTest, DeckScreenToWaveformAndBackRedrawsEveryDeckScreenObjectOnce) {
  console.Paint();
  const std::vector<uint16_t> deckScreen = Pixels();
  console.SetScreen(2);
  console.Paint();
  EXPECT_NE(Pixels(), deckScreen);
  console.SetScreen(1);
  for (ui::Widget* w : DeckScreenWidgets()) w->Invalidate();  // a second change still means one draw
  console.Paint();
  EXPECT_EQ(Pixels(), deckScreen) << "every object drawn again over the fresh background";
  for (ui::Widget* w : DeckScreenWidgets()) EXPECT_FALSE(w->TakeRedraw());
  for (ui::Slider* s : DeckScreenSliders()) EXPECT_FALSE(s->TakeRedraw());
}

TEST_F(ScreensTest, AMovedFaderLeavesNoTraceOfWhereItWas) {
  // Every deck-screen fader to one end and back: the screen must then be what
  // a fresh draw of the same values gives.
  console.Paint();
  // The values are saved first because the loop below pushes the faders far from where they
  // started.
  std::vector<int> values;
  for (ui::Slider* s : DeckScreenSliders()) values.push_back(s->GetValue());
  // 1 << 20 is 1,048,576, far beyond a fader's travel either way, so the same two numbers serve
  // sliders of different ranges. Painting after each move leaves a knob at that end for the next
  // draw to clear.
  for (int end : {1 << 20, -(1 << 20)}) {
    for (ui::Slider* s : DeckScreenSliders()) s->SetValue(end);
    console.Paint();
  }
  size_t i = 0;
  for (ui::Slider* s : DeckScreenSliders()) s->SetValue(values[i++]);
  console.Paint();
  const std::vector<uint16_t> moved = Pixels();
  // Leaving the screen and coming back makes the next Paint draw everything over a new background.
  // Screen 2 is not painted in between, so the picture compared is that one fresh draw.
  console.SetScreen(2);
  console.SetScreen(1);
  console.Paint();
  EXPECT_EQ(moved, Pixels());
}

TEST_F(ScreensTest, TheShutdownScreenShowsTheSplashAndTheStatus) {
  console.Paint();
  console.SetScreen(4);
  console.Paint();
  EXPECT_EQ(console.screenMode, 4);
  EXPECT_EQ(console.statusLine.text().View(), u"Shutting down...");
  ui::BitmapHandle splash = ui::LoadResourceBitmap(console.display.instance, ui::kSplashBitmap);
  ASSERT_TRUE(splash);
  // The expected picture is built on a separate surface, so the comparison does not depend on what
  // the console drew.
  auto splashSurface = console.display.display->CreateSurface(800, 480);
  ui::DDBlitBitmap(splashSurface.get(), splash.get(), 0, 0, 0, 0);
  // The status line's 28 rows stay whole on the screen: it stands at 452, not 460.
  EXPECT_EQ(Mismatches(splashSurface.get(), 0, 0, {0, 0, 800, 452}, ui::kKeyRed), 0);
  // The status line is 600 pixels wide, so to its right the splash must reach the bottom row.
  EXPECT_EQ(Mismatches(splashSurface.get(), 600, 452, {600, 452, 800, 480}, ui::kKeyRed), 0);
  // The status line over it: its image, with text at the left.
  EXPECT_EQ(Mismatches(Skin(149), 400, 452, {400, 0, 600, 28}, ui::kKeyRed), 0);
  // Counts pixels that differ from the bare status image in its first 140 columns. Those can only
  // come from text drawn over it, and the test needs no knowledge of the glyphs.
  int text = 0;
  for (int x = 0; x < 140; ++x)
    for (int y = 452; y < 480; ++y) text += At(Screen(), x, y) != Skin(149)->Pixels()[(y - 452) * 600 + x];
  EXPECT_GT(text, 50);
  console.SetScreen(1);
  EXPECT_EQ(console.screenMode, 1);
}

TEST_F(ScreensTest, InPlaylistModeTheFolderListIsNeverDrawn) {
  console.SetScreen(3);
  // Goes to playlist mode and paints once, so the picture taken below already has the playlist on
  // it and only the new item could change it.
  console.browser->SwitchList();
  console.Paint();
  console.fileList.AddItem(u"track.mp3", ui::kIconAudio, ui::kIconAudio + ui::kIconSelectedOffset);
  const std::vector<uint16_t> before = Pixels();
  console.Paint();
  EXPECT_EQ(Pixels(), before);
  EXPECT_TRUE(console.fileList.TakeRedraw()) << "its change waits";
}

TEST_F(ScreensTest, LampsLightTheirOnScreenTwins) {
  struct Row {
    int lamp;
    ui::Widget* twin;
  };
  ScreenHalf& a = console.half[0];
  ScreenHalf& b = console.half[1];
  // Lamps of the right half are those of the left plus 100: cue is 1 and 101, play 3 and 103. Hot
  // cue lamps count down as the index goes up, so 35, 34 and 33 are cues 0, 1 and 2.
  const Row rows[] = {{1, &a.cue},         {2, &a.cuePlay},       {3, &a.play},       {22, &a.loopIn},
                      {23, &a.loopOut},    {31, &a.effectSwitch}, {35, &a.hotCue[0]}, {34, &a.hotCue[1]},
                      {33, &a.hotCue[2]},  {101, &b.cue},         {103, &b.play},     {135, &b.hotCue[0]},
                      {133, &b.hotCue[2]}, {131, &b.effectSwitch}};
  for (const Row& r : rows) {
    // Each lamp is switched both ways, so a twin that already had one of the two looks cannot pass
    // by chance.
    console.SetLamp(r.lamp, 1);
    EXPECT_EQ(r.twin->GetState(), ui::kLit) << "lamp " << r.lamp;
    console.SetLamp(r.lamp, 0);
    EXPECT_EQ(r.twin->GetState(), ui::kUnlit) << "lamp " << r.lamp;
  }
  console.SetLamp(4, 1);  // reverse: no twin
  console.SetLamp(36, 1);
  EXPECT_EQ(a.keyLockLamp.GetState(), ui::kUnlit) << "the key-lock widget follows the deck, not the lamp";
}

TEST_F(ScreensTest, PadsShowPlayingRecordedAndEmptySlotsAndTheCursor) {
  // Slots 1, 4 and 9 hold samples; both cursors start on slot 0.
  for (int half = 0; half < kHalves; ++half) {
    const auto& pads = console.half[half].sampleLamp;
    EXPECT_EQ(pads[0].frame(), kPadEmptySelected);
    EXPECT_EQ(pads[1].frame(), kPadRecorded);
    EXPECT_EQ(pads[4].frame(), kPadRecorded);
    EXPECT_EQ(pads[2].frame(), kPadEmpty);
  }
  // Moves only the engine's cursor; the pads take their new frames from the RedrawPads call. Slot
  // 4 holds a sample, so it goes from recorded to recorded and selected, while slot 0 drops back
  // to plain empty.
  console.engine->SetRightSlot(4);
  console.RedrawPads(1);
  EXPECT_EQ(console.half[1].sampleLamp[4].frame(), kPadRecordedSelected);
  EXPECT_EQ(console.half[1].sampleLamp[0].frame(), kPadEmpty);
  EXPECT_EQ(console.half[0].sampleLamp[0].frame(), kPadEmptySelected) << "the other half is not touched";
}

// The screenshots: a track on each deck, cues, a loop, a few controls moved.
class ScreenshotTest : public ScreensTest {
 protected:
  // Must return void, because the ASSERT macros leave with a bare return. It sets up the engine
  // first and then the widgets, many of them by hand, so the screenshots show fixed values.
  void LoadDecks() {
    root.File("Storage Card/Music/Night Drive.wav", TrackFile(40, 124, 55, "Night Drive", "Kaito Mercer"));
    root.File("Storage Card/Music/Low Tide.wav", TrackFile(40, 128, 49, "Low Tide (Extended Mix)", "Ana Sol"));
    // The same two files by their device-style paths; the names must match those written above.
    const WideString paths[] = {u"\\Storage Card\\Music\\Night Drive.wav", u"\\Storage Card\\Music\\Low Tide.wav"};
    ASSERT_EQ(console.engine->LoadDeckA(paths[0]), 1);
    ASSERT_EQ(console.engine->LoadDeckB(paths[1]), 1);
    for (int i = 0; i < kHalves; ++i) {
      Track* track = console.engine->track(i);
      ASSERT_NE(track, nullptr);
      // Decoding runs apart from this thread, and the waveform checks need its result, so the wait
      // comes before anything is drawn.
      ASSERT_TRUE(track->WaitUntilDecoded(20000));
      ScreenHalf& h = console.half[i];
      library::DeckHeader header{&h.title, &h.artist, &h.cover, Skin(library::kDefaultCoverBitmap, i),
                                 console.display.instance};
      library::ReadTrackTags(paths[i].View(), header, u"");
    }
    Deck* a = console.engine->deck(0);
    Deck* b = console.engine->deck(1);
    ASSERT_TRUE(a && b);
    // Positions are in milliseconds. These and the marks below all lie inside the 40 s tracks.
    a->SeekTo(14200);
    b->SeekTo(22600);
    a->SetHotCue(0, 9700);
    a->SetHotCue(1, 15800);
    b->SetHotCue(2, 21100);
    // The loop is 1900 ms long, close to the 4 beats (1875 ms at 128 bpm) whose length button is
    // lit below.
    console.waveform[1].SetLoopInMark(23000);
    console.waveform[1].SetLoopOutMark(24900);
    // The lamps and labels a playing console shows.
    console.SetLamp(3, 1);
    console.SetLamp(35, 1);
    console.SetLamp(34, 1);
    console.SetLamp(101, 1);
    console.SetLamp(133, 1);
    console.SetLamp(122, 1);
    console.SetLamp(123, 1);
    console.half[1].loopLength[7].SetState(ui::kLit);
    console.half[0].pitchLabel.SetText(u"+1.50%");
    // Agrees with the pitch label: 124 * 1.015 = 125.86, shown as 125.9. On the other deck 128 *
    // 0.9925 = 127.04 gives 127.0.
    console.half[0].bpmLabel.SetText(u"125.9");
    console.half[1].pitchLabel.SetText(u"-0.75%");
    console.half[1].bpmLabel.SetText(u"127.0");
    // Set on the widget itself, since the key-lock lamp does not drive it.
    console.half[0].keyLockLamp.SetState(ui::kLit);
    console.half[0].pitchFader.SetValue(63 - 36);
    console.half[1].pitchFader.SetValue(63 - 30);
    console.half[1].volumeFader.SetValue(50);
    console.half[0].highKnob.SetFrame(22);
    console.half[1].lowKnob.SetFrame(6);
    console.crossfader.SetValue(28);
    // Index 2 is the flange. The engine is changed directly here, so RedrawEffectButtons must
    // follow for the buttons to show it.
    console.engine->track(0)->effects().SetSelectedEffect(2);
    console.engine->track(0)->effects().SetEffectOnAt(2, true);
    console.RedrawEffectButtons(0);
    console.SetLamp(31, 1);
    console.half[0].effectName.SetText(u"FLANGE");
    // Whole seconds and hundredths that fit the seeks: 14,200 ms is 00:14 and 20, leaving 25.8 s
    // of 40 as 00:25 and 80.
    const char16_t* times[kHalves][4] = {{u"00:14", u"00:25", u"20", u"80"}, {u"00:22", u"00:17", u"60", u"40"}};
    for (int i = 0; i < kHalves; ++i) {
      ScreenHalf& h = console.half[i];
      h.elapsed.SetText(times[i][0]);
      h.remaining.SetText(times[i][1]);
      h.elapsedFraction.SetText(times[i][2]);
      h.remainingFraction.SetText(times[i][3]);
      // The bar is 600 columns for 40 s: 14,200 / 40,000 * 600 = 213 and 22,600 / 40,000 * 600 =
      // 339. The second value of 600 marks the whole track as decoded.
      h.positionBar.SetValue(i == 0 ? 213 : 339);
      h.positionBar.SetSecondValue(600);
    }
  }
  void FillBrowser() {
    const char16_t* folders[] = {u"Deep House", u"Edits", u"Techno"};
    for (const char16_t* name : folders)
      console.fileList.AddItem(name, ui::kIconFolder, ui::kIconFolder + ui::kIconSelectedOffset);
    console.fileList.AddItem(u"Warm-up.m3u", ui::kIconPlaylist, ui::kIconPlaylist + ui::kIconSelectedOffset);
    const char16_t* tracks[][2] = {{u"Low Tide.wav", u"128.0"},
                                   {u"Night Drive.wav", u"124.0"},
                                   {u"Second Wind.mp3", u"122.5"},
                                   {u"Stray Signals.aac", u"N/A"}};
    for (auto& t : tracks)
      console.fileList.AddItemWithDetail(t[0], t[1], ui::kIconAudio, ui::kIconAudio + ui::kIconSelectedOffset);
    console.pathLabel.SetText(u"\\Storage Card\\Music\\");
  }
  // Paints until the views have settled, then writes the screen.
  void Shoot(const std::string& name) {
    // One Paint may not be enough for the moving views, so a fixed number of them is run before
    // the picture is saved.
    for (int i = 0; i < 40; ++i) console.Paint();
    std::filesystem::create_directories(TAVREL_SCREENS_DIR);
    std::string error;
    EXPECT_TRUE(console.WriteScreenshot(std::string(TAVREL_SCREENS_DIR) + "/" + name + ".png", &error)) << error;
  }
};

// Visits the four screens in turn on one console and saves each before probing it. The probes read
// the pixels left by the last Paint in Shoot, so they must come before the next screen's Shoot.
TEST_F(ScreenshotTest, EveryScreenWithATrackOnEachDeck) {
  LoadDecks();
  FillBrowser();
  ScreenHalf& a = console.half[0];
  ScreenHalf& b = console.half[1];

  Shoot("deck-screen");
  // Objects drawn last on the deck screen, probed whole where they belong.
  EXPECT_EQ(Mismatches(Skin(141), 13, 371), 0) << "hot cue A1 lit";
  EXPECT_EQ(Mismatches(Skin(143), 66, 371), 0) << "hot cue A2 lit";
  EXPECT_EQ(Mismatches(Skin(136), 124, 371), 0) << "hot cue A3 unlit";
  EXPECT_EQ(Mismatches(Skin(135), 736, 371), 0) << "hot cue B3 lit";
  EXPECT_EQ(Mismatches(Skin(132), 158, 422), 0) << "play A lit";
  EXPECT_EQ(Mismatches(Skin(131), 10, 422), 0) << "cue A unlit";
  EXPECT_EQ(Mismatches(Skin(130), 562, 422), 0) << "cue B lit";
  EXPECT_EQ(Mismatches(Skin(129), 638, 422), 0) << "cue play B unlit";
  EXPECT_EQ(Mismatches(Skin(137), 622, 162), 0) << "loop in B lit";
  EXPECT_EQ(Mismatches(Skin(139), 622, 188), 0) << "loop out B lit";
  EXPECT_EQ(Mismatches(Skin(175), 704, 190), 0) << "loop length B 4 lit";
  EXPECT_EQ(Mismatches(Skin(188), 13, 162), 0) << "loop length A 1/32 unlit";
  EXPECT_EQ(Mismatches(Skin(203), 208, 150), 0) << "effect switch A on";
  EXPECT_EQ(Mismatches(Skin(126), 92, 74), 0) << "key lock A lit";
  EXPECT_EQ(Mismatches(Skin(125), 778, 74), 0) << "key lock B unlit";
  // The knob sheet has 8 frames of 60 by 60 pixels in a row. Frame 22 is column 22 % 8 = 6 and row
  // 22 / 8 = 2, so the source is 360-420 across and 120-180 down.
  EXPECT_EQ(Mismatches(Skin(112), 256, 278, {22 % 8 * 60, 22 / 8 * 60, 22 % 8 * 60 + 60, 22 / 8 * 60 + 60}), 0)
      << "high knob A at frame 22";
  EXPECT_EQ(Mismatches(Skin(112), 726, 258, {0, 0, 60, 60}), 0) << "sample volume knob B at frame 0";
  // Pad frames are 16 pixels wide and so are the steps between pads: slot 4 stands 4 * 16 = 64 to
  // the right of its half's first pad.
  EXPECT_EQ(Mismatches(Skin(183), 96, 262, {32, 0, 48, 16}), 0) << "pad A1 recorded";
  EXPECT_EQ(Mismatches(Skin(183), 622 + 64, 262, {32, 0, 48, 16}), 0) << "pad B4 recorded";
  EXPECT_EQ(a.title.text().View(), u"Night Drive");
  EXPECT_EQ(b.artist.text().View(), u"Ana Sol");

  console.SetScreen(2);
  Shoot("waveform-screen");
  EXPECT_EQ(Mismatches(Skin(164), 385, 135, {}, ui::kKeyRed), 0) << "deck letter A";
  EXPECT_EQ(Mismatches(Skin(165), 385, 401, {}, ui::kKeyRed), 0) << "deck letter B";
  // Only rows 40-44 of the button image are compared, at screen rows 470-474.
  EXPECT_EQ(Mismatches(Skin(223), 155, 470, {0, 40, 88, 45}), 0) << "flange A selected and on";
  EXPECT_EQ(Mismatches(Skin(215), 64, 470, {0, 40, 88, 45}), 0) << "echo A neither";
  EXPECT_EQ(Mismatches(Skin(222), 466, 470, {0, 40, 88, 45}), 0) << "echo B selected, off";
  // The bands: red bars around their middle rows, the play line of the
  // background untouched, and the cue and loop marks at their columns.
  const uint16_t red = Skin(160)->Pixels()[0], green = Skin(167)->Pixels()[0], cyan = Skin(200)->Pixels()[0];
  ui::Surface* background = Skin(104);
  // Looks along one row, 24 down from the top of deck A's band. The limit is 400 of 600 columns
  // rather than all, since marks and the play line also take columns.
  int redColumns = 0;
  for (int x = 100; x < 700; ++x) redColumns += At(Screen(), x, 200 + 24) == red;
  EXPECT_GT(redColumns, 400) << "deck A's band";
  // The play line is checked at column 399 for deck A and, 100 rows lower, at column 400 for deck
  // B.
  for (int y = 200; y < 260; ++y) {
    EXPECT_EQ(At(Screen(), 399, y), background->Pixels()[y * 800 + 399]);
    EXPECT_EQ(At(Screen(), 400, y + 100), background->Pixels()[(y + 100) * 800 + 400]);
  }
  // Turns a time into a screen column at two columns per peak block, with the play position at
  // column 400. It uses the scroll column left by painting, so it is valid only after Shoot. A
  // mark whose own column equals the scroll column lands on 400.
  const auto columnOf = [&](int deck, int ms) {
    const PeakStore& peaks = console.engine->view(deck);
    return 400 + static_cast<int>(ms * 2 / peaks.msPerBlock()) - console.waveform[deck].scrollColumn();
  };
  EXPECT_EQ(At(Screen(), columnOf(1, 21100), 300 + 5), cyan) << "cue B3";
  EXPECT_EQ(At(Screen(), columnOf(1, 23000), 300 + 5), green) << "loop in B";
  // 24,000 ms lies between the loop marks at 23,000 and 24,900, so the bar there must be green
  // instead of red.
  EXPECT_EQ(At(Screen(), columnOf(1, 24000), 300 + 24), green) << "inside the loop";
  // Column 212 is the last one played, as the bar's value is 213; column 500 below lies past it
  // but within the decoded 600.
  EXPECT_EQ(At(Screen(), 100 + 212, 176 + 4), Skin(163)->Pixels()[4 * 600 + 212]) << "played part of bar A";
  EXPECT_EQ(At(Screen(), 100 + 500, 176 + 4), Skin(213)->Pixels()[4 * 600 + 500]) << "decoded part of bar A";

  console.SetScreen(3);
  Shoot("browser-screen");
  EXPECT_EQ(Mismatches(Skin(219), 0, 100), 0) << "explorer lit";
  EXPECT_EQ(Mismatches(Skin(218), 0, 265), 0) << "playlist unlit";
  // Only the last 40 columns of the label's image are compared, because the path text covers its
  // left part.
  EXPECT_EQ(Mismatches(Skin(149), 680, 13, {560, 0, 600, 28}, ui::kKeyRed), 0) << "path label";

  console.SetScreen(4);
  Shoot("shutdown-screen");
  EXPECT_EQ(console.statusLine.text().View(), u"Shutting down...");
}

}  // namespace
