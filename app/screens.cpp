// The console's screens: switching, the 30 ms paint of each screen in its
// drawing order, the status line, the sample pads, the effect buttons and the
// on-screen twins of the lamps.
#include <string>

#include "app/console.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/options.h"

using platform::DebugLine;
using platform::LogLevel;

namespace {
constexpr char16_t kShutdownText[] = u"Shutting down...";
constexpr platform::Rect kWholeScreen{0, 0, platform::kScreenWidth, platform::kScreenHeight};

// Asking takes the redraw request away, so whoever asks must draw straight after; otherwise the
// change stays unseen until the widget is marked again.
void DrawIfChanged(ui::Widget& w, ui::Surface* target) {
  if (w.TakeRedraw()) w.Draw(target);
}
void SpriteIfChanged(ui::Widget& w, ui::Surface* target) {
  if (w.TakeRedraw()) w.DrawSprite(target);
}
// A fader's image is transparent around its groove, where the thumb stands
// out: the screen's own background goes back under it first, or the old thumb
// would stay wherever the image is transparent.
void FaderIfChanged(ui::Slider& s, ui::Surface* target, ui::Surface* background) {
  if (!s.TakeRedraw()) return;
  // One rectangle serves as source and destination because the background is laid out in screen
  // coordinates. Without a background the fader is simply drawn over the old pixels.
  if (background != nullptr) target->Blit(&s.rect(), background, &s.rect(), platform::kBlitWait);
  s.DrawFader(target);
}

// The header in its drawing order; the covers come first on the deck screen
// and separately on the waveform screen, so they are left to the callers.
void PaintHeaderAfterCovers(ScreenHalf (&half)[kHalves], ui::Surface* target) {
  for (ScreenHalf& h : half) DrawIfChanged(h.title, target), DrawIfChanged(h.artist, target);
  DrawIfChanged(half[0].pitchLabel, target);
  DrawIfChanged(half[0].bpmLabel, target);
  DrawIfChanged(half[1].pitchLabel, target);
  DrawIfChanged(half[1].bpmLabel, target);
  for (ScreenHalf& h : half) DrawIfChanged(h.keyLockLamp, target);
}

// Marks only what both the deck and the waveform screen show; the drawing waits for the next
// paint.
void InvalidateHeader(ScreenHalf& h) {
  for (ui::Widget* w : {&h.cover, &h.title, &h.artist, &h.pitchLabel, &h.bpmLabel, &h.keyLockLamp}) w->Invalidate();
}

// This list has to match what PaintDeckScreen draws besides the header and the crossfader.
// SetScreen wipes the display with the background, and a widget missing here would stay invisible
// until its own next change.
void InvalidateDeckScreen(ScreenHalf& h) {
  for (ui::Widget& w : h.loopLength) w.Invalidate();
  for (ui::Widget& w : h.sampleLamp) w.Invalidate();
  for (ui::Widget& w : h.hotCue) w.Invalidate();
  for (ui::Widget* w : {&h.sampleName, &h.effectName, &h.effectSwitch, &h.recordLamp, &h.pitchRange, &h.effectKnob1,
                        &h.effectKnob2, &h.gainKnob, &h.highKnob, &h.midKnob, &h.lowKnob, &h.sampleVolumeKnob,
                        &h.cuePlay, &h.cue, &h.play, &h.loopIn, &h.loopOut})
    w->Invalidate();
  for (ui::Slider* s : {&h.sampleProgress, &h.pitchFader, &h.volumeFader}) s->Invalidate();
}

// The counterpart for PaintWaveformScreen. The waveform views are not part of a ScreenHalf, so
// SetScreen marks them itself.
void InvalidateWaveformScreen(ScreenHalf& h) {
  for (ui::Widget* w : {&h.echoButton, &h.flangeButton, &h.filterButton, &h.deckLetter, &h.elapsed, &h.remaining,
                        &h.elapsedFraction, &h.remainingFraction})
    w->Invalidate();
  h.positionBar.Invalidate();
}

}  // namespace

// Sets the mode, covers the display with the new background and marks that screen's widgets; they
// appear with the next Paint. Shutdown is the exception and is put on the display before this
// returns.
void Console::SetScreen(int32_t screen) {
  // LoadTrack asks for the waveform screen after each successful load, so a load made while it is
  // already shown ends here without wiping the display.
  if (screen == screenMode) return;
  if (screen == kShutdownScreen) {
    screenMode = screen;
    if (display.primary != nullptr) {
      ui::DDCopyBitmapToSur(display.instance, display.primary, 0, 0, platform::kScreenWidth, platform::kScreenHeight,
                            ui::kSplashBitmap, 0, 0, platform::kScreenWidth, platform::kScreenHeight);
    }
    // ShowStatus presents by itself, which brings the splash bitmap out together with the line.
    ShowStatus(kShutdownText);
    return;
  }
  // Looked up before the mode changes, so a number without a background leaves the current screen
  // and its mode as they were.
  ui::Surface* background = ScreenBackground(screen);
  if (background == nullptr) return;  // not a screen
  screenMode = screen;
  if (display.primary != nullptr) display.primary->Blit(&kWholeScreen, background, nullptr, platform::kBlitWait);
  switch (screen) {
    case kDeckScreen:
      for (ScreenHalf& h : half) InvalidateHeader(h), InvalidateDeckScreen(h);
      crossfader.Invalidate();
      break;
    case kWaveformScreen:
      for (int i = 0; i < kHalves; ++i) {
        InvalidateHeader(half[i]);
        InvalidateWaveformScreen(half[i]);
        // The view follows the deck only while it is shown; catch up at once.
        const Track* track = engine ? engine->track(i) : nullptr;
        if (track != nullptr) waveform[i].SetPlayPosition(track->positionMs(), false);
        waveform[i].Invalidate();
      }
      break;
    default:
      // Both lists are marked although the paint draws one of them. The other holds its request
      // until the focus moves to it, and so appears then without a further call.
      fileList.Invalidate();
      playlistList.Invalidate();
      explorerButton.Invalidate();
      playlistButton.Invalidate();
      pathLabel.Invalidate();
      break;
  }
}

// The updates run first so that the positions and times they set are drawn in this same pass, and
// Present comes last so that the finished frame is what gets shown.
void Console::Paint() {
  UpdateDeckDisplays();
  BlinkLamps();
  switch (screenMode) {
    case kDeckScreen: PaintDeckScreen(); break;
    case kWaveformScreen: PaintWaveformScreen(); break;
    case kBrowserScreen: PaintBrowserScreen(); break;
    case kShutdownScreen: DrawIfChanged(statusLine, display.primary); break;
    default: break;  // start-up has not ended
  }
  if (display.display) display.display->Present();
  const int everyMs = platform::CurrentOptions().screenshotEveryMs;
  const std::string& path = platform::CurrentOptions().screenshotPath;
  // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 704 it
  // gives 1000 ms. The test for a positive interval comes first, so the cast never sees a negative
  // number.
  if (everyMs > 0 && !path.empty() && platform::TickMs() - lastScreenshotTick_ >= static_cast<uint32_t>(everyMs) &&
      display.primary != nullptr) {
    // The next interval counts from this picture, so a late paint shifts the following ones
    // instead of causing several in a row.
    lastScreenshotTick_ = platform::TickMs();
    // Encoded and written on the writer's thread: the paint only copies the pixels.
    if (!screenshots_) screenshots_ = std::make_unique<platform::ScreenshotWriter>();
    screenshots_->Take(*display.primary, platform::ScreenshotFile(path, platform::TickMs()));
  }
}

// Where two widgets overlap, the one drawn later ends up on top, so a new widget needs a
// deliberate place in this order. Widgets without a redraw request are skipped, and a pass without
// changes draws nothing.
void Console::PaintDeckScreen() {
  ui::Surface* const s = display.primary;
  if (s == nullptr) return;
  DrawIfChanged(half[0].cover, s);
  DrawIfChanged(half[1].cover, s);
  PaintHeaderAfterCovers(half, s);
  // The same surface SetScreen laid down; each fader below takes its own patch of it back before
  // drawing.
  ui::Surface* const background = ScreenBackground(kDeckScreen);
  FaderIfChanged(crossfader, s, background);
  for (int i = 0; i < kLoopLengthCount; ++i)
    for (ScreenHalf& h : half) DrawIfChanged(h.loopLength[i], s);
  for (int j = 0; j < Sampler::kSlotCount; ++j)
    for (ScreenHalf& h : half) SpriteIfChanged(h.sampleLamp[j], s);
  if (engine) {
    // Each half shows the sampler its cursor stands on. Reading the cursor at every paint makes a
    // cursor move change the name and the progress without a separate call.
    const int slots[kHalves] = {engine->leftSlot(), engine->rightSlot()};
    // Only the value is set here; the progress faders are drawn further down, at their place in
    // the order.
    for (int i = 0; i < kHalves; ++i) half[i].sampleProgress.SetValue(engine->sampler(slots[i]).progress());
    for (int i = 0; i < kHalves; ++i) {
      half[i].sampleName.SetText(Sampler::Name(slots[i]).View());
      DrawIfChanged(half[i].sampleName, s);
    }
  } else {
    for (ScreenHalf& h : half) DrawIfChanged(h.sampleName, s);
  }
  for (ScreenHalf& h : half) DrawIfChanged(h.effectName, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.effectSwitch, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.recordLamp, s);
  for (ScreenHalf& h : half) FaderIfChanged(h.sampleProgress, s, background);
  for (ScreenHalf& h : half) DrawIfChanged(h.pitchRange, s);
  for (ScreenHalf& h : half) FaderIfChanged(h.pitchFader, s, background);
  for (ScreenHalf& h : half) FaderIfChanged(h.volumeFader, s, background);
  for (ScreenHalf& h : half) {
    for (ui::Widget* knob :
         {&h.effectKnob1, &h.effectKnob2, &h.gainKnob, &h.highKnob, &h.midKnob, &h.lowKnob, &h.sampleVolumeKnob})
      SpriteIfChanged(*knob, s);
  }
  for (ScreenHalf& h : half) DrawIfChanged(h.cuePlay, s), DrawIfChanged(h.cue, s), DrawIfChanged(h.play, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.loopIn, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.loopOut, s);
  for (ScreenHalf& h : half)
    for (ui::Widget& w : h.hotCue) DrawIfChanged(w, s);
}

void Console::PaintWaveformScreen() {
  ui::Surface* const s = display.primary;
  if (s == nullptr) return;
  DrawIfChanged(half[0].cover, s);
  DrawIfChanged(half[1].cover, s);
  // These come between the covers and the rest of the header, which is why the header helper
  // starts after the covers.
  for (ScreenHalf& h : half) DrawIfChanged(h.echoButton, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.flangeButton, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.filterButton, s);
  PaintHeaderAfterCovers(half, s);
  for (ui::WaveformView& view : waveform)
    if (view.TakeRedraw()) view.Draw(s);
  // The bar carries two values from UpdateDeckDisplays: the play position and how far the track is
  // decoded.
  for (ScreenHalf& h : half)
    if (h.positionBar.TakeRedraw()) h.positionBar.DrawProgress(s);
  for (ScreenHalf& h : half) DrawIfChanged(h.deckLetter, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.elapsed, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.remaining, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.elapsedFraction, s);
  for (ScreenHalf& h : half) DrawIfChanged(h.remainingFraction, s);
}

void Console::PaintBrowserScreen() {
  ui::Surface* const s = display.primary;
  if (s == nullptr) return;
  // Only the list in use is drawn; the other keeps its changes for later.
  ui::ListView& list = ListFocus() == 1 ? playlistList : fileList;
  if (list.TakeRedraw()) list.Draw(s);
  DrawIfChanged(explorerButton, s);
  DrawIfChanged(playlistButton, s);
  DrawIfChanged(pathLabel, s);
}

// Draws over whatever is on the display and leaves screenMode alone, so it also works before any
// screen has been set.
void Console::ShowStatus(const char16_t* text) {
  if (text == nullptr) return;
  // The text has to be set before the request is taken. In the other order the request would
  // remain, and the paint of the shutdown screen would draw the line a second time.
  statusLine.SetText(text);
  statusLine.TakeRedraw();  // drawn here, not again by the paint
  statusLine.Draw(display.primary);
  // On the display at once, not at the next paint: start-up and power-off hold
  // the UI thread while this line is all the DJ sees.
  if (display.display) display.display->Present();
}

void Console::RedrawPads(int halfIndex) {
  if (!engine || halfIndex < 0 || halfIndex >= kHalves) return;
  const int cursor = halfIndex == 0 ? engine->leftSlot() : engine->rightSlot();
  // Playing wins over recorded, and a slot of length 0 counts as empty.
  for (int k = 0; k < Sampler::kSlotCount; ++k) {
    const Sampler& slot = engine->sampler(k);
    const int frame = slot.playing() ? kPadPlaying : slot.length() > 0 ? kPadRecorded : kPadEmpty;
    // Each pad frame is followed by its twin with the cursor, so a recorded, silent slot under the
    // cursor gets kPadRecorded + 1. New frames must keep these pairs together.
    half[halfIndex].sampleLamp[k].SetFrame(frame + (k == cursor ? 1 : 0));
  }
}

void Console::RedrawEffectButtons(int halfIndex) {
  if (!engine || halfIndex < 0 || halfIndex >= kHalves) return;
  Track* track = engine->track(halfIndex);
  if (track == nullptr) return;
  const TrackEffects& effects = track->effects();
  ScreenHalf& h = half[halfIndex];
  // Effects are numbered from 1 in this order: effect 2 sets buttons[1], the flange button.
  ui::Widget* const buttons[] = {&h.echoButton, &h.flangeButton, &h.filterButton};
  for (int effect = 1; effect <= 3; ++effect) {
    // On and selected are independent, which makes four states: a selected effect that is off
    // shows as kUnlitMarked, one that is on but not selected as kLit.
    const bool on = effects.IsEffectOn(effect);
    const bool selected = effects.SelectedEffect() == effect;
    buttons[effect - 1]->SetState(selected ? (on ? ui::kLitMarked : ui::kUnlitMarked) : (on ? ui::kLit : ui::kUnlit));
  }
}

void Console::LightScreenTwin(const surface::LampLocation& lamp, bool on) {
  using surface::ScreenTwin;
  // The half is used directly as an index, so it must be 0 or 1.
  ScreenHalf& h = half[lamp.half];
  ui::Widget* twin = nullptr;
  // Each case either sets the twin or returns. A new enumerator has to do the same, because the
  // pointer is used right after the switch.
  switch (lamp.twin) {
    case ScreenTwin::kCueButton: twin = &h.cue; break;
    case ScreenTwin::kCuePlayButton: twin = &h.cuePlay; break;
    case ScreenTwin::kPlayPauseButton: twin = &h.play; break;
    case ScreenTwin::kLoopInButton: twin = &h.loopIn; break;
    case ScreenTwin::kLoopOutButton: twin = &h.loopOut; break;
    case ScreenTwin::kEffectButton: twin = &h.effectSwitch; break;
    case ScreenTwin::kHotCue1Button: twin = &h.hotCue[0]; break;
    case ScreenTwin::kHotCue2Button: twin = &h.hotCue[1]; break;
    case ScreenTwin::kHotCue3Button: twin = &h.hotCue[2]; break;
    case ScreenTwin::kNone: return;
  }
  twin->SetState(on ? ui::kLit : ui::kUnlit);
}
