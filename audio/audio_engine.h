// AudioEngine: the two decks, their tracks and the two PCM buffers the tracks
// decode into, the peak store of each deck, and the twelve sample slots. The
// waveform view of each deck belongs to the owner (the console), who hands it
// over at construction.
//
// Audio conventions of this folder: 16-bit signed interleaved PCM, handled in
// 2048-byte blocks; positions in bytes, times in milliseconds; signal processing
// in Q14 fixed point with samples clamped to -32767 ... 32767.
//
// Loading a track into a deck replaces both: the old deck's thread is stopped and
// joined, the old track deleted, a new Track built on the deck's buffer and a new
// Deck on the track, which takes over the old deck's settings.
//
// Thread: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/deck.h"
#include "audio/deck_settings.h"
#include "audio/deck_view.h"
#include "audio/peak_store.h"
#include "audio/sampler.h"
#include "audio/track.h"
#include "common/messages.h"
#include "common/wide_string.h"
#include "platform/shared_memory.h"

class AudioEngine {
 public:
  // 0x4800000 bytes: 7 min 8 s of 44.1 kHz 16-bit stereo per deck.
  static constexpr uint32_t kPcmBufferBytes = 0x4800000;
  // 0: both decks on the main output with a cue send; 1: deck A on the main
  // output only, deck B on the monitor output only.
  enum class RoutingMode { kMixWithCue, kSplitOutputs };
  static constexpr RoutingMode kMixWithCue = RoutingMode::kMixWithCue;
  static constexpr RoutingMode kSplitOutputs = RoutingMode::kSplitOutputs;

  // Maps both PCM buffers once and loads the twelve sample slots from their
  // files. `poster` receives the decks', tracks' and slots' notices; `viewA` and
  // `viewB` (each may be null) are the decks' waveform views.
  AudioEngine(MessagePoster* poster, RoutingMode routingMode, DeckView* viewA = nullptr, DeckView* viewB = nullptr);
  ~AudioEngine();  // stops the decks, deletes the tracks, then ends the slots
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Returns: the path ends in ".mp3", ".aac", ".wav", ".aiff" or ".aif", any case:
  // the one list of playable files (the browser lists these and no others).
  static bool IsPlayableFile(std::u16string_view path);

  // Returns: 0 when the file type is refused (nothing changes), else 1, also when
  // the file cannot be decoded (the deck is then gone and only the track is left).
  int LoadDeckA(const WideString& path) { return LoadDeck(0, path); }
  int LoadDeckB(const WideString& path) { return LoadDeck(1, path); }
  // Stops and destroys both decks, then deletes both tracks (power-off).
  void StopDecks();
  // Stops every recording, ends the playback thread of every playing slot,
  // then saves every slot (power-off).
  void SaveSamplers();

  // Index 0 = deck A, 1 = deck B. Null while the deck or track does not exist.
  Deck* deck(int index) const { return decks_[index].get(); }
  Track* track(int index) const { return tracks_[index].get(); }
  PeakStore& view(int index) { return views_[index]; }
  // The record a deck starts from when it is created for the first time; the
  // console keeps the fader positions in it.
  DeckSettings& defaults(int index) { return defaults_[index]; }
  RoutingMode routingMode() const { return routingMode_; }
  // Takes effect at the next load of each deck.
  void SetRoutingMode(RoutingMode mode) { routingMode_ = mode; }
  // The decks' output depth in blocks (Deck::kDefaultOutputBlocks); from the next load.
  void SetOutputBlocks(int blocks) { outputBlocks_ = blocks; }

  // Slot i, 0 ... Sampler::kSlotCount - 1.
  Sampler& sampler(int i) { return *samplers_[i]; }
  // The slot under each half's sample cursor, kept for the console.
  int leftSlot() const { return leftSlot_; }
  int rightSlot() const { return rightSlot_; }
  void SetLeftSlot(int i) { leftSlot_ = ClampSlot(i); }
  void SetRightSlot(int i) { rightSlot_ = ClampSlot(i); }
  bool buffersMapped() const { return buffers_[0] != nullptr && buffers_[1] != nullptr; }

 private:
  static int ClampSlot(int i) { return i < 0 ? 0 : (i >= Sampler::kSlotCount ? Sampler::kSlotCount - 1 : i); }
  int LoadDeck(int index, const WideString& path);
  int RoutingFor(int index) const;
  void DestroyDeck(int index);

  MessagePoster* const poster_;
  RoutingMode routingMode_;
  int outputBlocks_ = Deck::kDefaultOutputBlocks;
  std::unique_ptr<Deck> decks_[2];
  std::unique_ptr<Track> tracks_[2];
  std::unique_ptr<platform::SharedMemory> buffers_[2];
  PeakStore views_[2];
  DeckView* const deckViews_[2];
  std::unique_ptr<Sampler> samplers_[Sampler::kSlotCount];
  int leftSlot_ = 0, rightSlot_ = 0;
  DeckSettings defaults_[2] = {DeckSettings::Defaults(), DeckSettings::Defaults()};
};
