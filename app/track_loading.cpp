// Loading a track into a deck with its lamps, labels, tags and stored cues;
// the notices the decks and the tempo analysis post; the periodic update of
// the position bars, time labels and blinking lamps.
#include <cmath>

#include "app/console.h"
#include "app/control_values.h"
#include "library/track_tags.h"
#include "link/lamp_map.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/files.h"

using surface::Lamp;

namespace {

constexpr uint32_t kTextUpdateMs = 100;
constexpr uint32_t kBlinkPhaseMs = 500;
constexpr float kHzPerBpm = 0.016666668f;  // one flanger sweep per beat
constexpr char16_t kTempoPending[] = u"...";
constexpr char16_t kPathSeparator = u'\\';

std::u16string_view FileNameOf(std::u16string_view path) {
  const size_t cut = path.rfind(kPathSeparator);
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool Console::FileExists(const WideString& path) { return platform::PathExists(path.View()); }

int Console::LoadTrack(int side, const WideString& path) {
  if (!engine || side < 0 || side >= kHalves || !FileExists(path)) return 0;
  if ((side == 0 ? engine->LoadDeckA(path) : engine->LoadDeckB(path)) == 0) return 0;
  ClearHalfForLoad(side);
  // Accepted but not decodable: the old deck is gone, the half dark and empty.
  if (DeckOf(side) == nullptr) {
    ShowNoTrack(side);
    return 0;
  }
  ShowLoadedDeck(side, path);
  ApplyStoredSettings(side, path);
  SetScreen(kWaveformScreen);
  EndSyncBlink();
  return 1;
}

void Console::ClearHalfForLoad(int side) {
  for (int i = 0; i < surface::kLampBytesPerHalf; ++i) {
    const int byte = side * surface::kLampBytesPerHalf + i;
    lampBytes[byte] = 0;
    SendFrame(surface::LampFrameId(byte), 0);
  }
  ScreenHalf& h = half[side];
  for (ui::Widget* w : {&h.cue, &h.cuePlay, &h.play, &h.loopIn, &h.loopOut}) w->SetState(ui::kUnlit);
  for (ui::Widget& w : h.hotCue) w.SetState(ui::kUnlit);
  for (ui::Widget& w : h.loopLength) w.SetState(ui::kUnlit);
}

void Console::ShowLoadedDeck(int side, const WideString& path) {
  Deck& deck = *DeckOf(side);
  Track& track = *TrackOf(side);
  const int slot = side == 0 ? engine->leftSlot() : engine->rightSlot();
  SetHalfLamp(side, surface::kLampSingleTrack, transport[side].autoPlay == 0);
  SetHalfLamp(side, surface::kLampSamplePlaying, engine->sampler(slot).playing());
  SetHalfLamp(side, surface::kLampEffectOn, track.effects().EffectOn());
  SetHalfLamp(side, surface::kLampJogMode, deck.jogMode() == kJogSearch);
  SetHalfLamp(side, surface::kLampHighKill, deck.processor().highKill());
  SetHalfLamp(side, surface::kLampMidKill, deck.processor().midKill());
  SetHalfLamp(side, surface::kLampLowKill, deck.processor().lowKill());
  SetHalfLamp(side, surface::kLampPitchOn, deck.pitchEnabled());
  if (deck.pitchEnabled()) {
    ShowRangeLamps(side);
    SetHalfLamp(side, surface::kLampKeyLock, deck.keyLock());
  }

  ScreenHalf& h = half[side];
  // The file's name until its tags are read (a large tag or cover takes a while).
  library::ShowNoTrack(HeaderOf(side), library::TitleOfName(FileNameOf(path.View())).View(), u"");
  if (tagReader) tagReader->Request(side, path);

  h.positionBar.SetValue(0);
  ShowTimes(side, track.positionMs(), static_cast<int32_t>(track.durationMs()) - track.positionMs());
  h.bpmLabel.SetText(kTempoPending);
  ShowEffectKnobs(side);
  // The effect settings came over from the last track: show them as they are.
  h.effectName.SetText(track.effects().SelectedEffect() == TrackEffects::kFlanger  ? u"FLANGE"
                       : track.effects().SelectedEffect() == TrackEffects::kFilter ? u"FILTER"
                                                                                   : u"ECHO");
  RedrawEffectButtons(side);
}

library::DeckHeader Console::HeaderOf(int side) {
  ScreenHalf& h = half[side];
  return {&h.title, &h.artist, &h.cover,
          skin.Get(display.instance, display.display.get(), library::kDefaultCoverBitmap, side), display.instance};
}

void Console::OnTagsReady(int32_t side, int32_t ticket) {
  if (side < 0 || side >= kHalves || !tagReader) return;
  const Track* track = TrackOf(side);
  std::optional<library::TrackTags> tags = tagReader->Take(side, static_cast<uint32_t>(ticket));
  if (!tags || track == nullptr) return;  // the request of a track no longer loaded
  library::ShowTrackTags(*tags, HeaderOf(side), library::TitleOfName(FileNameOf(track->path().View())).View());
}

void Console::ApplyStoredSettings(int side, const WideString& path) {
  TrackSettings record;
  if (!trackStore || !trackStore->Get(path.View(), &record)) return;
  // A stored tempo that is no tempo (a damaged file) leaves the analysis on.
  if (std::isfinite(record.bpm) && record.bpm > 0) {
    engine->view(side).SetKnownTempo(record.bpm);
    if (loop_ != nullptr) loop_->Post(WM_TEMPO_READY, kTempoReadyCode, side);
  }
  Deck& deck = *DeckOf(side);
  const int32_t cues[kHotCueCount] = {record.cue1, record.cue2, record.cue3};
  // From the last to the first, so that the first stored cue is the cue point.
  for (int i = kHotCueCount - 1; i >= 0; --i) {
    if (cues[i] < 0) continue;
    deck.SetHotCue(i, cues[i]);
    SetHalfLamp(side, kHotCueLamps[i], true);
  }
}

void Console::OnDeckNotify(int32_t code, int32_t deckNumber) {
  platform::DebugLine(platform::LogLevel::Trace, "deck notice %d deck %d", code, deckNumber);
  if (deckNumber != 1 && deckNumber != 2) return;
  const int side = deckNumber - 1;
  switch (code) {
    case kDeckTrackEnd:
      EndSyncBlink();
      if (!LoadNextAfterEnd(side)) ResetAfterEnd(side);
      break;
    case kDeckJogReleasedForward: SetHalfLamp(side, surface::kLampReverse, false); break;
    case kDeckJogReleasedBackward: SetHalfLamp(side, surface::kLampReverse, true); break;
    default: break;
  }
}

bool Console::LoadNextAfterEnd(int side) {
  const Deck* deck = DeckOf(side);
  // The deck pauses itself soon after its end, before or after this notice is
  // handled; the DJ's intent to play (kept until a pause, a cue or this reset)
  // says whether it was playing to its end.
  if (transport[side].autoPlay == 0 || deck == nullptr || !deck->wantPlay() || !deck->forward() || !browser) {
    return false;
  }
  const bool playlist = ListFocus() == 1;
  ui::ListView& list = playlist ? playlistList : fileList;
  ui::ListView& other = playlist ? fileList : playlistList;
  // The next file below the cursor, folders and playlists skipped; the list's
  // end ends the set (the list itself would wrap to its top).
  const int rows = list.GetCount();
  bool found = false;
  for (int moves = 0; moves < rows && !found; ++moves) {
    const int from = list.GetSelection();
    if (from + 1 >= rows) break;
    list.SelectNext();
    if (list.GetSelection() == from) break;  // the list was never shown: it does not move yet
    found = playlist || list.GetIcon(list.GetSelection()) == ui::kIconAudio;
  }
  if (!found) return false;
  const WideString path = playlist ? list.GetSelectedPath() : browser->SelectedFilePath();
  if (LoadTrack(side, path) == 0) return false;
  list.SetMarked(list.GetSelection());
  other.SetMarked(-1);
  TrackOf(side)->SetAutoStart(true);  // it starts by itself once enough is decoded
  return true;
}

void Console::ResetAfterEnd(int side) {
  Deck* deck = DeckOf(side);
  Track* track = TrackOf(side);
  if (deck == nullptr || track == nullptr) return;
  for (Lamp lamp : {surface::kLampCue, surface::kLampCuePlay, surface::kLampPlay}) SetHalfLamp(side, lamp, false);
  ui::WaveformView& view = waveform[side];
  view.Reset();
  // The deck keeps its hot cues; so does the picture of them.
  for (int i = 0; i < kHotCueCount; ++i) {
    if (deck->hotCue(i) >= 0) view.SetCueMark(i, deck->hotCue(i));
  }
  view.SetPlayPosition(0, false);
  half[side].positionBar.SetValue(0);
  ShowTimes(side, track->positionMs(), static_cast<int32_t>(track->durationMs()) - track->positionMs());
  deck->SetWantPlay(false);
  deck->SetResetOnPlay(true);
}

void Console::ShowTimes(int side, int32_t positionMs, int32_t remainingMs) {
  half[side].elapsed.SetText(MinutesSecondsText(positionMs));
  half[side].remaining.SetText(MinutesSecondsText(remainingMs));
}

void Console::OnTempoReady(int32_t code, int32_t deckIndex) {
  platform::DebugLine(platform::LogLevel::Trace, "tempo ready %d deck %d", code, deckIndex);
  if (code != kTempoReadyCode || deckIndex < 0 || deckIndex >= kHalves) return;
  const int side = deckIndex;
  Track* track = TrackOf(side);
  if (DeckOf(side) == nullptr || track == nullptr) return;
  // A notice of the track loaded before this one (handled after the load) finds
  // the new track's analysis still running: it has no tempo to show or store.
  if (!engine->view(side).analysisDone() || !(engine->view(side).bpm() > 0)) return;
  const float bpm = engine->view(side).bpm();
  ShowBpm(side);
  // The lists show the tempo on the row marked as loaded, when that row is
  // this deck's track (the other deck may have been loaded from it since).
  const std::u16string text = BpmText(bpm);
  const int playlistRow = playlistList.GetMarked();
  if (playlistRow >= 0 && playlistList.GetPath(playlistRow).EqualsIgnoreCase(track->path().View()))
    playlistList.SetDetail(playlistRow, text);
  const int folderRow = fileList.GetMarked();
  if (folderRow >= 0 && browser &&
      (browser->BrowsePath() + fileList.GetName(folderRow)).EqualsIgnoreCase(track->path().View()))
    fileList.SetDetail(folderRow, text);
  track->SetFlangerSpeed(bpm * kHzPerBpm);
  if (!trackStore) return;
  TrackSettings record;
  if (!trackStore->Get(track->path().View(), &record)) record = TrackSettings{track->path(), 0.0f, -1, -1, -1};
  record.bpm = bpm;
  trackStore->Update(record);
}

void Console::UpdateDeckDisplays() {
  if (!engine) return;
  const uint32_t now = platform::TickMs();
  const bool texts = now - lastTextUpdate > kTextUpdateMs;
  if (texts) lastTextUpdate = now;
  for (int side = 0; side < kHalves; ++side) {
    const Deck* deck = DeckOf(side);
    const Track* track = TrackOf(side);
    if (deck == nullptr || track == nullptr) continue;
    const int32_t pos = track->positionMs();
    const int32_t rem = static_cast<int32_t>(track->durationMs()) - pos;
    // The view follows the playback smoothly only where it is shown and the
    // wheel does not hold it.
    waveform[side].SetPlayPosition(pos, screenMode == kWaveformScreen && !deck->scratching());
    if (!texts) continue;
    ScreenHalf& h = half[side];
    const int64_t span = static_cast<int64_t>(pos) + rem;
    h.positionBar.SetValue(span > 0 ? static_cast<int>(int64_t{pos} * kPositionBarRange / span) : 0);
    ShowTimes(side, pos, rem);
    h.elapsedFraction.SetText(TenthsText(pos));
    h.remainingFraction.SetText(TenthsText(rem));
    const PeakStore& peaks = engine->view(side);
    const auto decodedMs = static_cast<uint32_t>(static_cast<float>(peaks.peakCount()) * peaks.msPerBlock() * 0.5f);
    const uint32_t duration = track->durationMs();
    const uint64_t extent =
        track->decodeDone() ? kPositionBarRange
        : duration > 0      ? std::min<uint64_t>(uint64_t{decodedMs} * kPositionBarRange / duration, kPositionBarRange)
                            : 0;
    h.positionBar.SetSecondValue(static_cast<int>(extent));
  }
}

void Console::BlinkLamps() {
  const uint32_t now = platform::TickMs();
  if (now - lastBlink <= kBlinkPhaseMs) return;
  lastBlink = now;
  blinkPhase = blinkPhase != 0 ? 0 : 1;
  const bool on = blinkPhase != 0;
  for (int side = 0; side < kHalves; ++side) {
    const Deck* deck = DeckOf(side);
    if (deck == nullptr) continue;
    if (deck->jogMode() == kJogScratch) SetHalfLamp(side, surface::kLampJogMode, on);
    const int cue = deck->lastHotCue();
    if (cue >= 0 && cue < kHotCueCount && deck->hotCue(cue) >= 0) SetHalfLamp(side, kHotCueLamps[cue], on);
  }
  // Once per phase for both halves.
  if (syncBlink != 0) {
    SetHalfLamp(0, surface::kLampSync, on);
    SetHalfLamp(1, surface::kLampSync, on);
  }
}
