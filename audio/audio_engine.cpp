#include "audio/audio_engine.h"

#include "platform/debug_log.h"
#include "streams/stream_kind.h"

AudioEngine::AudioEngine(MessagePoster* poster, RoutingMode routingMode, DeckView* viewA, DeckView* viewB)
    : poster_(poster), routingMode_(routingMode), deckViews_{viewA, viewB} {
  for (int i = 0; i < Sampler::kSlotCount; ++i) samplers_[i] = std::make_unique<Sampler>(poster, i);
  for (auto& buffer : buffers_) buffer = platform::SharedMemory::Create(kPcmBufferBytes);
}

AudioEngine::~AudioEngine() {
  StopDecks();
  // A slot's destruction ends and joins its playback thread, so no fixed wait
  // is needed before its output closes.
  for (auto& sampler : samplers_) sampler.reset();
}

void AudioEngine::SaveSamplers() {
  // A recording still running is ended first, so what it holds is saved.
  for (auto& sampler : samplers_) {
    if (sampler->recording()) sampler->StopRecording();
  }
  for (auto& sampler : samplers_) {
    if (sampler->playing()) sampler->StopThread();
  }
  for (auto& sampler : samplers_) sampler->Save();
}

bool AudioEngine::IsPlayableFile(std::u16string_view path) {
  return streams::StreamKindForPath(path) != streams::StreamKind::None;
}

int AudioEngine::RoutingFor(int index) const {
  if (routingMode_ == kSplitOutputs) return index == 0 ? Deck::kMainOnly : Deck::kMonitorOnly;
  return Deck::kMainAndCue;
}

void AudioEngine::DestroyDeck(int index) {
  Deck* deck = decks_[index].get();
  if (deck == nullptr) return;
  // A slot recording this deck stops with what it has (its notice tells the console).
  for (auto& sampler : samplers_) sampler->SourceGone(deck->deckNumber());
  deck->SetRecorder(nullptr);
  {
    std::lock_guard<platform::RecursiveLock> hold(deck->lock());
    deck->StopThread();
  }
  // The deck's destruction joins its playback thread, so no fixed wait is needed
  // before the track it reads from goes.
  decks_[index].reset();
}

int AudioEngine::LoadDeck(int index, const WideString& path) {
  if (!IsPlayableFile(path.View())) return 0;
  if (buffers_[index] == nullptr) {
    platform::DebugLine(platform::LogLevel::Error, "engine: no PCM buffer for deck %d", index + 1);
    return 0;
  }
  DeckSettings settings = defaults_[index];
  if (decks_[index] != nullptr) {
    decks_[index]->GetSettings(settings);
    DestroyDeck(index);
  }
  tracks_[index].reset();
  tracks_[index] = std::make_unique<Track>(poster_, path, buffers_[index]->data(), kPcmBufferBytes, &views_[index],
                                           index, deckViews_[index]);
  if (!tracks_[index]->usable()) return 1;

  decks_[index] = std::make_unique<Deck>(poster_, RoutingFor(index), tracks_[index].get(), index + 1, outputBlocks_);
  tracks_[index]->SetProcessor(&decks_[index]->processor());
  decks_[index]->ApplySettings(settings);
  return 1;
}

void AudioEngine::StopDecks() {
  DestroyDeck(0);
  DestroyDeck(1);
  tracks_[0].reset();
  tracks_[1].reset();
}
