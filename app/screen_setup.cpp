// Start-up of the console's screens: the shared skin surfaces, and every
// object of the four screens placed once with its images, colour key, text
// set-up and initial look.
#include <string>

#include "app/console.h"
#include "library/track_tags.h"
#include "platform/debug_log.h"

using platform::DebugLine;
using platform::LogLevel;
using ui::kKeyMagenta;
using ui::kKeyRed;

namespace {

// Packs red into the lowest byte, green into the next and blue into the third: Rgb(86, 164, 213)
// gives 0xD5A456. Nothing is masked, so a component above 255 would spill into its neighbour.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// clang-format off
// Screen backgrounds of screens 1, 2, 3.
constexpr int kScreenBitmaps[] = {168, 104, 198};

// Bitmaps of the shared surfaces.
constexpr int kStatusBitmap = 149;
constexpr int kKnobSheet = 112, kKnobFrame = 60;
constexpr int kFirstKnobFrame = 16;  // the centre of 32 frames
// The lamp frame size is also the spacing of the pad grid in SetUpScreenObjects, so changing it
// moves the pads as well as cutting the strip differently.
constexpr int kSampleLampStrip = 183, kSampleLampFrame = 16;
constexpr int kWaveStripGrey = 159, kWaveStripRed = 160, kWaveStripWhite = 161, kWaveStripGreen = 167,
              kWaveStripYellow = 201, kWaveStripCyan = 200;
// The size of the clean background and of both canvases of each waveform view; LoadSkinSurfaces
// creates them all from this one pair.
constexpr int kBandWidth = 600, kBandHeight = 60;

// Text colours.
constexpr uint32_t kWhite = Rgb(255, 255, 255);
constexpr uint32_t kLight = Rgb(220, 220, 220);
constexpr uint32_t kGrey = Rgb(180, 180, 180);
constexpr uint32_t kDark = Rgb(80, 80, 80);
constexpr uint32_t kBlack = Rgb(0, 0, 0);
constexpr uint32_t kSampleBlue = Rgb(86, 164, 213);

struct Place { int x, y; };
// `a` is the place on deck A and `b` the place on deck B; Of() picks `a` for half 0 and `b` for
// any other index.
struct Pair { Place a, b; };

// Loop-length buttons 1/32 ... 32: unlit and lit bitmap, place on deck A and B.
struct LoopButton { int unlit, lit; Pair at; };
// The row number is the index into `loopLength`, so row 0 is 1/32, row 5 is 1 and row 10 is 32.
// The unlit bitmap comes first in each row although it has the higher number here. A row left out
// at the end would still compile and give a button with bitmap 0 at 0,0.
constexpr LoopButton kLoopButtons[kLoopLengthCount] = {
    {188, 187, {{13, 162}, {663, 162}}}, {190, 189, {{42, 162}, {692, 162}}}, {192, 191, {{70, 162}, {720, 162}}},
    {194, 193, {{91, 162}, {741, 162}}}, {170, 169, {{112, 162}, {762, 162}}}, {172, 171, {{13, 190}, {663, 190}}},
    {174, 173, {{34, 190}, {684, 190}}}, {176, 175, {{54, 190}, {704, 190}}}, {178, 177, {{74, 190}, {724, 190}}},
    {180, 179, {{95, 190}, {745, 190}}}, {182, 181, {{115, 190}, {765, 190}}},
};
// Hot cues 1 ... 3.
constexpr LoopButton kHotCueButtons[kHotCueCount] = {
    {142, 141, {{13, 371}, {625, 371}}}, {144, 143, {{66, 371}, {678, 371}}}, {136, 135, {{124, 371}, {736, 371}}},
};
// Transport and loop buttons.
constexpr LoopButton kCuePlay{129, 128, {{86, 422}, {638, 422}}};
constexpr LoopButton kCue{131, 130, {{10, 422}, {562, 422}}};
constexpr LoopButton kPlay{133, 132, {{158, 422}, {710, 422}}};
constexpr LoopButton kLoopIn{138, 137, {{141, 162}, {622, 162}}};
constexpr LoopButton kLoopOut{140, 139, {{141, 188}, {622, 188}}};
constexpr LoopButton kEffectSwitch{202, 203, {{208, 150}, {555, 150}}};  // OFF unlit, ON lit
constexpr LoopButton kRecordLamp{154, 153, {{158, 236}, {620, 236}}};
// Here, as for the effect switch, the lit bitmap has the higher number, the reverse of the other
// buttons. The lit id therefore can't be worked out from the unlit one and both have to be listed.
constexpr LoopButton kKeyLockLamp{125, 126, {{92, 74}, {778, 74}}};

// Header.
constexpr Pair kCoverAt{{330, 6}, {730, 6}};
constexpr Pair kTitleAt{{14, 10}, {414, 10}};
constexpr Pair kArtistAt{{14, 40}, {414, 40}};
constexpr Pair kPitchLabelAt{{21, 96}, {703, 96}};
constexpr Pair kBpmLabelAt{{129, 96}, {591, 96}};

// Deck screen.
constexpr Place kCrossfaderAt{336, 430};
constexpr Pair kSampleNameAt{{82, 298}, {621, 298}};
constexpr Pair kEffectNameAt{{194, 178}, {536, 178}};
constexpr Pair kSampleProgressAt{{82, 328}, {621, 328}};
constexpr Pair kPitchRangeAt{{200, 224}, {554, 224}};
constexpr Pair kPitchFaderAt{{200, 244}, {554, 244}};
constexpr Pair kVolumeFaderAt{{354, 234}, {402, 234}};
constexpr Pair kEffectKnob1At{{267, 140}, {410, 140}};
constexpr Pair kEffectKnob2At{{330, 140}, {473, 140}};
constexpr Pair kGainKnobAt{{256, 214}, {484, 214}};
constexpr Pair kHighKnobAt{{256, 278}, {484, 278}};
constexpr Pair kMidKnobAt{{256, 342}, {484, 342}};
constexpr Pair kLowKnobAt{{256, 406}, {484, 406}};
constexpr Pair kSampleVolumeKnobAt{{10, 258}, {726, 258}};
constexpr int kRightSampleVolumeFrame = 0;  // the right one starts turned fully down

// Waveform screen.
constexpr int kEchoX[kHalves] = {64, 466}, kEffectButtonGap = 91, kEffectButtonY = 430;
constexpr Pair kWaveformAt{{0, 200}, {0, 300}};
constexpr Pair kPositionBarAt{{100, 176}, {100, 384}};
constexpr Pair kDeckLetterAt{{385, 135}, {385, 401}};
constexpr Pair kElapsedAt{{6, 212}, {6, 312}};
constexpr Pair kRemainingAt{{716, 212}, {716, 312}};
constexpr Pair kElapsedFractionAt{{55, 244}, {55, 344}};
constexpr Pair kRemainingFractionAt{{765, 244}, {765, 344}};

// Browser and status line.
constexpr Place kExplorerButtonAt{0, 100}, kPlaylistButtonAt{0, 265}, kPathLabelAt{120, 13}, kStatusLineAt{0, 460};
// clang-format on

Place Of(const Pair& p, int half) { return half == 0 ? p.a : p.b; }
void Put(ui::Widget& w, Place at) { w.SetPosition(at.x, at.y); }

// The look of a text widget together with its first words. A null `text` means that only the look
// is set, for widgets whose words come from elsewhere.
struct Text {
  const char16_t* text;
  int fontHeight;
  uint32_t format;
  uint32_t unlitColour, otherColour;
};
// Sets font height, format and colours first and the words last. With a null text SetText is not
// called, so whatever words the widget has stay: the status line and the effect buttons depend on
// this.
void SetUpText(ui::Widget& w, const Text& t) {
  w.fontHeight = t.fontHeight;
  w.textFormat = t.format;
  w.SetTextColors(t.unlitColour, t.otherColour);
  if (t.text != nullptr) w.SetText(t.text);
}

constexpr uint32_t kLeft = platform::kTextLeft, kCentre = platform::kTextCentre;
// ShowNoTrack puts the words of these header and time texts back when a deck has no track, so a
// change here alters both the start-up look and the empty deck.
const Text kTitleText{u"Title", 28, kLeft, kLight, kGrey};
const Text kArtistText{u"Artist", 22, kLeft, kGrey, kGrey};
const Text kPitchText{u"0.00%", 22, kCentre, kBlack, kGrey};
const Text kBpmText{u"0.0", 22, kCentre, kBlack, kGrey};
const Text kSampleNameText{u"SAMPLE0", 16, kCentre, kSampleBlue, kSampleBlue};
const Text kEffectNameText{u"ECHO", 16, kCentre, kSampleBlue, kSampleBlue};
const Text kPitchRangeText{u"6%", 16, kCentre, kWhite, kWhite};
const Text kTimeText{u"00:00", 32, kCentre, kLight, kLight};
const Text kFractionText{u"00", 20, kCentre, kGrey, kGrey};
const Text kPathText{u"\\", 26, kLeft, kWhite, kLight};
const Text kStatusText{nullptr, 18, kLeft, kDark, kGrey};
struct EffectButton {
  const char16_t* text;
  int state;
};
// The order must match the `effectButtons` array in SetUpScreenObjects, since one index walks
// both. ECHO starts marked, in agreement with the first text of the effect name label.
constexpr EffectButton kEffectButtons[] = {
    {u"ECHO", ui::kUnlitMarked}, {u"FLANGE", ui::kUnlit}, {u"FILTER", ui::kUnlit}};
const Text kEffectButtonText{nullptr, 22, kCentre, kGrey, kLight};

}  // namespace

// Looks for an entry with the same id and copy number, and loads the bitmap only when there is
// none. Instance and display are not part of the key, so a stored surface is returned whichever
// display is passed. The pointer is lent: `entries_` keeps ownership, and callers must not delete
// it.
ui::Surface* SkinSurfaces::Get(ui::ModuleInstance instance, platform::Display* display, int bitmapId, int copy) {
  for (Entry& e : entries_)
    if (e.bitmapId == bitmapId && e.copy == copy) return e.surface.get();
  std::unique_ptr<ui::Surface> surface = ui::DDLoadBitmap(instance, display, bitmapId);
  // A failed load is not stored, so the next request for the same bitmap tries again and logs
  // again.
  if (surface == nullptr) {
    DebugLine(LogLevel::Error, "skin: bitmap %d is missing", bitmapId);
    return nullptr;
  }
  // The vector may move its entries as it grows, but each surface stays where it is on the heap,
  // so pointers handed out earlier remain valid.
  entries_.push_back({bitmapId, copy, std::move(surface)});
  return entries_.back().surface.get();
}

// Does no lookup: each successful call creates and stores a new surface, so two callers never draw
// into the same one. Returns null without a display or when creation fails.
ui::Surface* SkinSurfaces::Blank(platform::Display* display, int width, int height) {
  if (display == nullptr) return nullptr;
  std::unique_ptr<ui::Surface> surface = ui::DDCreateBlankSurface(display, width, height);
  if (surface == nullptr) return nullptr;
  // Blanks are filed under id 0, with the current entry count as copy number. Entries are only
  // ever added, so the number is not used twice: with 12 entries stored, the next blank is copy 12
  // and the one after it copy 13.
  entries_.push_back({0, static_cast<int>(entries_.size()), std::move(surface)});
  return entries_.back().surface.get();
}

// Screens count from 1 and the table from 0, so screen 2 takes kScreenBitmaps[1], bitmap 104. Any
// number outside 1 ... 3 has no background and gives null.
ui::Surface* Console::ScreenBackground(int32_t screen) {
  if (screen < 1 || screen > 3) return nullptr;
  return skin.Get(display.instance, display.display.get(), kScreenBitmaps[screen - 1]);
}

void Console::SetUpStatusLine() {
  ui::Surface* image = skin.Get(display.instance, display.display.get(), kStatusBitmap);
  // With one image for all four states, changing the state affects the text colour and not the
  // picture behind it.
  statusLine.SetImages(image, image, image, image, nullptr);
  statusLine.SetColorKey(kKeyRed);
  Put(statusLine, kStatusLineAt);
  SetUpText(statusLine, kStatusText);
  // Lit: its light grey stays readable over the black splash (unlit is dark grey).
  statusLine.SetState(ui::kLit);
}

// Fills the skin store ahead of use and gives the waveform views their surfaces. Later requests
// through Get find the same entries. Without a display it does nothing, and the views get no
// surfaces from here.
void Console::LoadSkinSurfaces() {
  platform::Display* d = display.display.get();
  if (d == nullptr) return;
  // The result is dropped on purpose: the call is made for its side effect of loading and storing
  // the background.
  for (int screen = 1; screen <= 3; ++screen) ScreenBackground(screen);
  for (int id : {kKnobSheet, kSampleLampStrip, kWaveStripGrey, kWaveStripRed, kWaveStripWhite, kWaveStripGreen,
                 kWaveStripYellow, kWaveStripCyan})
    skin.Get(display.instance, d, id);
  // Each view scrolls between two canvases of its own; the clean background is shared.
  ui::Surface* band = skin.Blank(d, kBandWidth, kBandHeight);
  for (ui::WaveformView& view : waveform) {
    // Two separate Blank calls are needed, as one surface passed twice would leave the view
    // nothing to scroll from. `band` is created once before the loop and goes to every view.
    ui::Surface* canvasA = skin.Blank(d, kBandWidth, kBandHeight);
    ui::Surface* canvasB = skin.Blank(d, kBandWidth, kBandHeight);
    auto strip = [&](int id) { return skin.Get(display.instance, d, id); };
    view.SetSurfaces(canvasA, canvasB, band, strip(kWaveStripRed), strip(kWaveStripWhite), strip(kWaveStripGreen),
                     strip(kWaveStripYellow), strip(kWaveStripCyan));
  }
}

// Places the objects of both halves in one loop, then the crossfader and the browser, which belong
// to no deck. The engine should exist by now, because the waveform views take their peak data from
// it here. Without a display nothing is placed.
void Console::SetUpScreenObjects() {
  platform::Display* d = display.display.get();
  if (d == nullptr) return;
  const ui::ModuleInstance in = display.instance;
  // Copy 0 is the shared surface, used by both halves. A caller that needs pixels of its own
  // passes another copy number.
  auto surface = [&](int id, int copy = 0) { return skin.Get(in, d, id, copy); };
  // The four state images of a button: unlit, lit, lit-marked, unlit-marked.
  auto button = [&](ui::Widget& w, const LoopButton& b, int halfIndex) {
    // Both marked states reuse the plain images, so marking such a button does not change its
    // picture.
    w.SetImages(surface(b.unlit), surface(b.lit), surface(b.lit), surface(b.unlit), nullptr);
    w.SetColorKey(kKeyMagenta);
    Put(w, Of(b.at, halfIndex));
  };
  // One image in all four states, with or without a background to restore its text from.
  auto label = [&](ui::Widget& w, ui::Surface* image, ui::Surface* textBackground, uint32_t key, Place at) {
    w.SetImages(image, image, image, image, textBackground);
    w.SetColorKey(key);
    Put(w, at);
  };
  // All knobs share one sheet of square frames; a knob's position is nothing but the frame number
  // it shows.
  auto knob = [&](ui::Widget& w, Place at, int frame) {
    w.SetSheet(surface(kKnobSheet), kKnobFrame, kKnobFrame);
    w.SetSheetKey(kKeyMagenta);
    Put(w, at);
    w.SetFrame(frame);
  };
  auto slider = [&](ui::Slider& s, int track, int fill, int thumb, Place at, int mode, int max, int value) {
    // Load takes bitmap ids rather than surfaces, so these images do not come from the skin store.
    // The one thumb id is passed for both thumb images.
    s.Load(in, d, track, fill, thumb, thumb, 0);
    s.SetColorKey(kKeyMagenta);
    s.SetPosition(at.x, at.y);
    s.SetMode(mode);
    // The range goes in before the value, so that the value meets this slider's own range and not
    // an earlier one.
    s.SetRange(0, max);
    s.SetValue(value);
  };

  // Shared label images: the pitch and BPM labels, the time labels and the
  // tenths labels each share one image and one clean copy to restore it from.
  ui::Surface* pitchImage = surface(166, 0);
  // Copy number 1 is what makes this a second surface. With copy 0 it would be the very image the
  // labels write on, and there would be no clean pixels to restore.
  ui::Surface* pitchClean = surface(166, 1);
  ui::Surface* timeImage = surface(155, 0);
  ui::Surface* timeClean = surface(155, 1);
  ui::Surface* tenthsImage = surface(197, 0);
  ui::Surface* tenthsClean = surface(197, 1);
  ui::Surface* cleanBar = surface(162, 0);

  for (int i = 0; i < kHalves; ++i) {
    ScreenHalf& h = half[i];
    // Header. Each cover has its own surface: the track's picture is written into it.
    label(h.cover, surface(library::kDefaultCoverBitmap, i), nullptr, kKeyRed, Of(kCoverAt, i));
    label(h.title, surface(156), nullptr, kKeyRed, Of(kTitleAt, i));
    SetUpText(h.title, kTitleText);
    label(h.artist, surface(156), nullptr, kKeyRed, Of(kArtistAt, i));
    SetUpText(h.artist, kArtistText);
    label(h.pitchLabel, pitchImage, pitchClean, kKeyMagenta, Of(kPitchLabelAt, i));
    SetUpText(h.pitchLabel, kPitchText);
    label(h.bpmLabel, pitchImage, pitchClean, kKeyMagenta, Of(kBpmLabelAt, i));
    SetUpText(h.bpmLabel, kBpmText);
    button(h.keyLockLamp, kKeyLockLamp, i);

    // Deck screen.
    for (int k = 0; k < kLoopLengthCount; ++k) {
      const LoopButton& b = kLoopButtons[k];
      // The marked states show the unlit (grey) image.
      h.loopLength[k].SetImages(surface(b.unlit), surface(b.lit), surface(b.unlit), surface(b.unlit), nullptr);
      h.loopLength[k].SetColorKey(kKeyMagenta);
      Put(h.loopLength[k], Of(b.at, i));
    }
    for (int j = 0; j < Sampler::kSlotCount; ++j) {
      ui::Widget& pad = h.sampleLamp[j];
      pad.SetSheet(surface(kSampleLampStrip), kSampleLampFrame, kSampleLampFrame);
      pad.SetSheetKey(kKeyMagenta);
      // Pads fill rows of six. Slot 7 is column 1, row 1: on deck A at x = 16 * (1 + 5) = 96, on
      // deck B at x = 622 + 16 = 638, both at y = 262 + 16 = 278.
      const int column = j % 6, row = j / 6;
      const int x = i == 0 ? kSampleLampFrame * (column + 5) : 622 + kSampleLampFrame * column;
      pad.SetPosition(x, 262 + kSampleLampFrame * row);
      // Slot 0 starts as the selected one, which agrees with the first text of the sample name
      // label, SAMPLE0.
      pad.SetFrame(j == 0 ? kPadEmptySelected : kPadEmpty);
    }
    label(h.sampleName, surface(150), nullptr, kKeyRed, Of(kSampleNameAt, i));
    SetUpText(h.sampleName, kSampleNameText);
    label(h.effectName, surface(224), nullptr, kKeyRed, Of(kEffectNameAt, i));
    SetUpText(h.effectName, kEffectNameText);
    button(h.effectSwitch, kEffectSwitch, i);
    button(h.recordLamp, kRecordLamp, i);
    slider(h.sampleProgress, 152, 151, 0, Of(kSampleProgressAt, i), ui::kHorizontal, 100, i == 0 ? 40 : 100);
    label(h.pitchRange, surface(148), nullptr, kKeyMagenta, Of(kPitchRangeAt, i));
    SetUpText(h.pitchRange, kPitchRangeText);
    // Both faders run 0 ... 63. Pitch starts at 32, the middle, and volume at 63, the end of its
    // range.
    slider(h.pitchFader, 111, 111, 110, Of(kPitchFaderAt, i), ui::kVertical, 63, 32);
    slider(h.volumeFader, 111, 111, 110, Of(kVolumeFaderAt, i), ui::kVertical, 63, 63);
    knob(h.effectKnob1, Of(kEffectKnob1At, i), kFirstKnobFrame);
    knob(h.effectKnob2, Of(kEffectKnob2At, i), kFirstKnobFrame);
    knob(h.gainKnob, Of(kGainKnobAt, i), kFirstKnobFrame);
    knob(h.highKnob, Of(kHighKnobAt, i), kFirstKnobFrame);
    knob(h.midKnob, Of(kMidKnobAt, i), kFirstKnobFrame);
    knob(h.lowKnob, Of(kLowKnobAt, i), kFirstKnobFrame);
    knob(h.sampleVolumeKnob, Of(kSampleVolumeKnobAt, i), i == 0 ? kFirstKnobFrame : kRightSampleVolumeFrame);
    button(h.cuePlay, kCuePlay, i);
    button(h.cue, kCue, i);
    button(h.play, kPlay, i);
    button(h.loopIn, kLoopIn, i);
    button(h.loopOut, kLoopOut, i);
    for (int c = 0; c < kHotCueCount; ++c) button(h.hotCue[c], kHotCueButtons[c], i);

    // Waveform screen.
    ui::Widget* const effectButtons[] = {&h.echoButton, &h.flangeButton, &h.filterButton};
    for (int e = 0; e < 3; ++e) {
      ui::Widget& w = *effectButtons[e];
      // Unlike the other buttons, these have four different pictures, because lit and marked must
      // be told apart on the same button.
      w.SetImages(surface(215), surface(214), surface(223), surface(222), nullptr);
      w.SetColorKey(kKeyMagenta);
      // The three buttons step by 91 pixels: 64, 155 and 246 on deck A, 466, 557 and 648 on deck
      // B.
      w.SetPosition(kEchoX[i] + kEffectButtonGap * e, kEffectButtonY);
      SetUpText(w, kEffectButtonText);
      // The shared text set-up carries no words, so each button gets its own caption afterwards.
      w.SetText(kEffectButtons[e].text);
      w.SetState(kEffectButtons[e].state);
    }
    // The view is given the address of the engine's data for this half, not a copy, so the engine
    // has to outlive its use. Without an engine the view gets null.
    waveform[i].SetPeakStore(engine ? &engine->view(i) : nullptr);
    waveform[i].SetPosition(Of(kWaveformAt, i).x, Of(kWaveformAt, i).y);
    ui::Slider& bar = h.positionBar;
    // Copy 0 of bitmap 162 stays the clean original for both bars. Each bar has its own copy, 1
    // for deck A and 2 for deck B, so that one deck's bar does not appear in the other's.
    bar.Attach(cleanBar, surface(162, 1 + i), surface(163), nullptr, nullptr, surface(213));
    bar.SetColorKey(kKeyMagenta);
    bar.SetPosition(Of(kPositionBarAt, i).x, Of(kPositionBarAt, i).y);
    bar.SetMode(ui::kHorizontal);
    bar.SetRange(0, kPositionBarRange);
    bar.SetValue(0);
    bar.SetSecondValue(0);
    h.deckLetter.LoadImage(in, d, i == 0 ? 164 : 165);
    h.deckLetter.SetColorKey(kKeyRed);
    Put(h.deckLetter, Of(kDeckLetterAt, i));
    label(h.elapsed, timeImage, timeClean, kKeyRed, Of(kElapsedAt, i));
    label(h.remaining, timeImage, timeClean, kKeyRed, Of(kRemainingAt, i));
    label(h.elapsedFraction, tenthsImage, tenthsClean, kKeyRed, Of(kElapsedFractionAt, i));
    label(h.remainingFraction, tenthsImage, tenthsClean, kKeyRed, Of(kRemainingFractionAt, i));
    for (ui::Widget* w : {&h.elapsed, &h.remaining}) SetUpText(*w, kTimeText);
    for (ui::Widget* w : {&h.elapsedFraction, &h.remainingFraction}) SetUpText(*w, kFractionText);
  }
  // This sets only the slider on the screen. The decks' gains are worked out in OnCrossfader.
  slider(crossfader, 105, 105, 107, kCrossfaderAt, ui::kHorizontal, 63, 40);

  // Browser.
  label(pathLabel, surface(kStatusBitmap), nullptr, kKeyRed, kPathLabelAt);
  SetUpText(pathLabel, kPathText);
  for (ui::ListView* list : {&fileList, &playlistList}) ui::SetupBrowserList(*list, in, d);
  explorerButton.SetImages(surface(220), surface(219), surface(219), surface(219), nullptr);
  explorerButton.SetColorKey(kKeyMagenta);
  Put(explorerButton, kExplorerButtonAt);
  // The explorer button starts lit; the playlist button is given no state here and keeps the one
  // it was constructed with.
  explorerButton.SetState(ui::kLit);
  playlistButton.SetImages(surface(218), surface(217), surface(217), surface(217), nullptr);
  playlistButton.SetColorKey(kKeyMagenta);
  Put(playlistButton, kPlaylistButtonAt);
}

// Returns one half to its start-up words, with both position bar values at zero and the waveform
// reset. Only texts and values change, so fonts, colours and images must already be set by
// SetUpScreenObjects. Knobs, faders and lamps are not touched here. `side` is used as an index
// unchecked and must be 0 or 1.
void Console::ShowNoTrack(int side) {
  ScreenHalf& h = half[side];
  library::ShowNoTrack(HeaderOf(side), kTitleText.text, kArtistText.text);
  if (tagReader) tagReader->Forget(side);  // the tags of the track that was there
  h.pitchLabel.SetText(kPitchText.text);
  h.bpmLabel.SetText(kBpmText.text);
  for (ui::Widget* w : {&h.elapsed, &h.remaining}) w->SetText(kTimeText.text);
  for (ui::Widget* w : {&h.elapsedFraction, &h.remainingFraction}) w->SetText(kFractionText.text);
  h.positionBar.SetValue(0);
  h.positionBar.SetSecondValue(0);
  waveform[side].Reset();
}
