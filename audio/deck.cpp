#include "audio/deck.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <thread>

#include "audio/peak_store.h"
#include "audio/track.h"
#include "platform/clock.h"

namespace {

using audio::kBlockBytes;

constexpr float kRampStepPercent = 0.2f;  // per step: 0 -> 25 % in 125 steps (1.45 s)
constexpr float kPitchMin = -99.0f, kPitchMax = 1600.0f;
constexpr float kSliderLimit = 50.0f;
constexpr float kRangeLimit = 50.0f;
constexpr float kLevelScale = 647.84f;  // 100 x 647.84 = 64784, the loudest level
constexpr int32_t kLevelMax = 100;
constexpr int32_t kToneLimit = 100;
// After the end of a decoded track the deck rests briefly before it pauses; when
// playback has caught up with the decoder it waits longer for more audio.
constexpr int kEndRestMs = 200;
constexpr int kCatchUpRestMs = 1000;
// The playback thread tries the deck's lock again after this (host ms).
constexpr int kLockRetryMs = 1;

// A hot cue stored while playing lies before the position read by the audio
// already queued in the outputs: their depth, but never more than this (the
// original device's deep queue was allowed for with it).
constexpr int32_t kMaxQueuedAudioMs = 120;
// Bend: a jog event of one step or less returns the pitch to the fader's value.
constexpr int32_t kBendDeadSteps = 1;
// A deck playing continuously has a step budget far above what a nudge asks for.
constexpr int32_t kContinuousSteps = 100;
// Search stays this far behind the decoded part, and jumps past this much
// before the end land at the start.
constexpr int32_t kSearchDecodedMarginMs = 3000;
constexpr int32_t kSearchEndMarginMs = 1000;
// Scratch movements: the first is timed as this, later ones at least this.
constexpr uint32_t kFirstScratchMs = 30;
constexpr uint32_t kMinScratchMs = 20;
// While scratching the processor passes audio untouched; gain and kills are
// imitated by the output volumes: a gain above 0 adds up to 5 % over a base of
// 82 %, a gain below 0 scales that base down.
constexpr int32_t kScratchBaseLevel = 82;
constexpr int32_t kScratchBoostLevel = 5;
constexpr float kMsPerMinute = 60000.0f;

int32_t ClampLevel(int32_t v) { return std::clamp(v, 0, kLevelMax); }
int32_t ClampTone(int32_t v) { return std::clamp(v, -kToneLimit, kToneLimit); }

// Counts a step off a budget, never below 0, without losing a budget the UI
// thread sets meanwhile.
void CountDown(std::atomic<int32_t>& steps) {
  int32_t v = steps.load(std::memory_order_relaxed);
  while (v > 0 && !steps.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {}
}

}  // namespace

class Deck::PlaybackThread : public WorkerThread {
 public:
  explicit PlaybackThread(Deck& deck) : deck_(deck) {}
  void Run() override {
    // It feeds the outputs: real-time scheduling where allowed, and no lock and
    // no allocation from here on (its waits are its outputs' free buffers, the
    // wheel and its own rest).
    platform::EnterRealtimeScheduling(platform::RealtimeRole::kDeck);
    const platform::RealtimeScope realtime;
    while (AwaitPass()) {
      const uint32_t requests = deck_.playRequests_.load();
      if (deck_.playSteps_.load(std::memory_order_relaxed) <= 0 &&
          !deck_.scratchRateApplied_.load(std::memory_order_relaxed)) {
        deck_.PauseIfIdle();
        continue;
      }
      if (!deck_.Step()) continue;
      Track* track = deck_.track_;
      if (track != nullptr && track->decodeDone()) {
        track->Seek(0);
        deck_.Notify(kDeckTrackEnd);
        deck_.rest_.Acquire(static_cast<int>(platform::HostMsFor(kEndRestMs)));
      } else {
        deck_.rest_.Acquire(static_cast<int>(platform::HostMsFor(kCatchUpRestMs)));
      }
      deck_.PauseUnlessAskedSince(requests);
    }
  }

 private:
  Deck& deck_;
};

Deck::Deck(MessagePoster* poster, int routing, Track* track, int deckNumber, int outputBlocks)
    : track_(track),
      routing_(routing),
      outputBlocks_(std::clamp(outputBlocks, 1, kMaxOutputBlocks)),
      poster_(poster),
      deckNumber_(deckNumber) {
  const int rate = track != nullptr ? track->sampleRate() : 44100;
  const int channels = track != nullptr ? track->channels() : 2;
  const WaveFormat format = track != nullptr ? track->GetWaveFormat() : MakePcmFormat(2, 44100, 16);
  // Both outputs alike, so a deck heard on either is heard as soon.
  const int32_t buffers = (outputBlocks_ + kRingSpareBlocks) * kBuffersPerBlock;
  mainOut_.Open(0, format, buffers, kOutputBufferBytes);
  monitorOut_.Open(1, format, buffers, kOutputBufferBytes);
  processor_ = std::make_unique<DeckProcessor>(rate, channels);
  thread_ = StartWorker<PlaybackThread>(WorkerThread::StartMode::Held, *this);
  if (track != nullptr) track->StartDecoding();
}

Deck::~Deck() {
  StopThread();
  // A thread blocked in Write (a full ring on a paused or stalled device) is
  // let go at once and finishes its step; it sees the stop. The outputs close
  // only after the join: the thread may still pause them or set their rate.
  mainOut_.LetProducerGo();
  monitorOut_.LetProducerGo();
  thread_->StopAndJoin();  // joined while thread_ still points at it: the body may call Pause
  thread_.reset();
  mainOut_.Close();
  monitorOut_.Close();
}

void Deck::StopThread() {
  thread_->RequestStop();
  jogSignal_.Release();
  rest_.Release();  // a rest after the end ends at once
  paused_.store(true, std::memory_order_release);
}

void Deck::RestartOutputs() {
  mainOut_.Restart();
  if (cueOn_.load(std::memory_order_relaxed)) monitorOut_.Restart();
}

bool Deck::Play() {
  playRequests_.fetch_add(1);
  std::lock_guard<platform::RecursiveLock> hold(lock_);
  playSteps_.store(kPlayUntilPaused, std::memory_order_relaxed);
  thread_->Resume();
  jogSignal_.Release();
  if (resetOnPlay_) {
    mainOut_.Reset(true);
    monitorOut_.Reset(true);
    resetOnPlay_ = false;
  }
  RestartOutputs();
  playing_.store(true, std::memory_order_release);
  paused_.store(false, std::memory_order_release);
  return true;
}

void Deck::Pause() {
  std::lock_guard<platform::RecursiveLock> hold(lock_);
  PauseLocked();
}

void Deck::PauseLocked() {
  // The flags first: whoever sees the outputs paused sees the deck paused.
  paused_.store(true, std::memory_order_release);
  playing_.store(false, std::memory_order_release);
  mainOut_.Pause();
  if (cueOn_.load(std::memory_order_relaxed)) monitorOut_.Pause();
  thread_->Hold();
}

void Deck::PauseIfIdle() {
  // Only tried: while the UI thread holds the lock (a Play, a Pause) the
  // thread comes round again and looks anew.
  std::unique_lock<platform::RecursiveLock> hold(lock_, std::try_to_lock);
  if (!hold.owns_lock()) {
    // A real-time thread that only yielded could keep the holder from running.
    rest_.Acquire(kLockRetryMs);
    return;
  }
  // A Play or step request that came in after the thread found nothing to do
  // wins: without this re-check under the lock, that request would be lost.
  if (playSteps_.load(std::memory_order_relaxed) <= 0 && !scratchRateApplied_.load(std::memory_order_relaxed)) {
    PauseLocked();
  }
}

void Deck::PauseUnlessAskedSince(uint32_t requests) {
  // Tried until taken (the UI thread holds it for microseconds), unless a
  // request or the stop came meanwhile: then there is nothing to pause.
  while (playRequests_.load() == requests && !thread_->StopRequested()) {
    std::unique_lock<platform::RecursiveLock> hold(lock_, std::try_to_lock);
    if (hold.owns_lock()) {
      if (playRequests_.load() == requests) PauseLocked();
      return;
    }
    rest_.Acquire(kLockRetryMs);  // sleeps: the holder may need this core
  }
}

void Deck::PlaySteps(int32_t n) {
  if (n <= 0) return;
  playSteps_.store(n, std::memory_order_relaxed);
  playRequests_.fetch_add(1);
  jogSignal_.Release();
  std::lock_guard<platform::RecursiveLock> hold(lock_);
  thread_->Resume();
  RestartOutputs();
}

void Deck::ScratchSteps(int32_t n) {
  if (n <= 0) return;
  scratchSteps_.store(n, std::memory_order_relaxed);
  const bool keepPlaying = !scratching_.load(std::memory_order_relaxed) && wantPlay_.load(std::memory_order_relaxed);
  playSteps_.store(keepPlaying ? kPlayUntilPaused : n, std::memory_order_relaxed);
  playRequests_.fetch_add(1);
  jogSignal_.Release();
  std::lock_guard<platform::RecursiveLock> hold(lock_);
  thread_->Resume();
  RestartOutputs();
}

double Deck::TrackBytesPerMs() const {
  return track_ != nullptr ? track_->sampleRate() * track_->channels() * 2 / 1000.0 : 0.0;
}

const WaveOut& Deck::HeardOutput() const { return routing_ == kMonitorOnly ? monitorOut_ : mainOut_; }

int32_t Deck::HeardLagMs() const {
  const double bytesPerMs = TrackBytesPerMs();
  if (!(bytesPerMs > 0)) return 0;
  double trackBytes = HeardOutput().QueuedBytes();
  // With key lock the output is stretched: each of its bytes is 1/ratio of a track byte.
  if (keyLock()) trackBytes /= std::max(processor_->stretcher().Ratio(), 0.25f);
  trackBytes += stretchLagBytes_.load(std::memory_order_relaxed);
  return static_cast<int32_t>(std::lround(trackBytes / bytesPerMs));
}

double Deck::OutputQueueMs() const {
  const double bytesPerMs = TrackBytesPerMs();
  if (!(bytesPerMs > 0)) return 0;
  // Without key lock the output plays the track's bytes at the pitch's rate.
  const double rate = keyLock() ? 1.0 : std::max(playbackRate(), 0.1f);
  return HeardOutput().QueuedBytes() / bytesPerMs / rate;
}

bool Deck::SeekTo(int32_t ms) { return track_ != nullptr && track_->Seek(ms); }

void Deck::ResetOutputs(bool mute) {
  resetOnPlay_ = true;
  mainOut_.Reset(mute);
  monitorOut_.Reset(mute);
}

void Deck::SetCue(bool on) {
  // The monitor's pause and restart, like all of them, under the deck's lock.
  std::lock_guard<platform::RecursiveLock> hold(lock_);
  if (routing_ != kMainAndCue) {
    cueOn_.store(false, std::memory_order_relaxed);
    return;
  }
  cueOn_.store(on, std::memory_order_relaxed);
  if (on && !paused()) {
    monitorOut_.Restart();
  } else {
    monitorOut_.Pause();
  }
}

void Deck::SetPitch(float percent, bool ramp) {
  const float v = std::clamp(percent, kPitchMin, kPitchMax);
  pitchTarget_.store(v, std::memory_order_relaxed);
  if (!ramp) pitch_.store(v, std::memory_order_relaxed);
  pitchRamp_.store(true, std::memory_order_relaxed);
}

void Deck::SetPitchSlider(float percent) { pitchSlider_ = std::clamp(percent, -kSliderLimit, kSliderLimit); }

void Deck::SetPitchRange(float percent) { pitchRange_ = std::clamp(percent, 0.0f, kRangeLimit); }

void Deck::CyclePitchRange() {
  constexpr int kCount = static_cast<int>(std::size(kPitchRanges));
  for (int i = 0; i < kCount; ++i) {
    if (pitchRange_ == kPitchRanges[i]) {
      pitchRange_ = kPitchRanges[(i + 1) % kCount];
      return;
    }
  }
  pitchRange_ = kPitchRanges[0];
}

void Deck::SetKeyLock(bool on) {
  keyLock_.store(on, std::memory_order_relaxed);
  processor_->SetKeyLock(on);  // the stretcher is in the path only while it is on
  if (on) {
    keyLockPitch_.store(pitch(), std::memory_order_relaxed);
  } else {
    SetPitch(pitch(), false);  // the next step puts the pitch back on the rate
    processor_->stretcher().SetRatio(1.0f);
  }
}

void Deck::SetPitchEnabled(bool on) {
  if (!on) {
    processor_->stretcher().SetRatio(1.0f);
    SetOutputsRate(1.0f);
    playbackRate_.store(1.0f, std::memory_order_relaxed);
    pitch_.store(0, std::memory_order_relaxed);
    pitchTarget_.store(0, std::memory_order_relaxed);
    pitchSlider_ = 0;
    keyLockPitch_.store(0, std::memory_order_relaxed);
  }
  pitchEnabled_ = on;
}

void Deck::SetOutputsRate(float rate) {
  mainOut_.SetPlaybackRate(rate);
  monitorOut_.SetPlaybackRate(rate);
}

uint32_t Deck::VolumeWord(int32_t gain, int32_t volume) {
  gain = ClampLevel(gain);
  volume = ClampLevel(volume);
  if (volume == 0) return 0;
  // 0 dB at 100, -0.06 dB per step below: -5.94 dB at 1.
  const float f = std::pow(10.0f, static_cast<float>(kLevelMax - volume) * -0.06f * 0.05f);
  const auto level = static_cast<uint32_t>(static_cast<float>(gain) * f * kLevelScale);
  return level * 0x10001u;
}

void Deck::SetVolume(int32_t v) {
  volume_ = ClampLevel(v);
  mainOut_.SetVolume(VolumeWord(crossfaderGain_, volume_));
}

void Deck::SetMonitorVolume(int32_t v) {
  monitorVolume_ = ClampLevel(v);
  monitorOut_.SetVolume(VolumeWord(monitorGain_, monitorVolume_));
}

void Deck::SetCrossfaderGain(int32_t gain) {
  crossfaderGain_ = ClampLevel(gain);
  SetVolume(volume_);
}

void Deck::SetMonitorGain(int32_t gain) {
  monitorGain_ = ClampLevel(gain);
  SetMonitorVolume(monitorVolume_);
}

void Deck::SetTrim(int32_t v) { trim_ = processor_->SetTrim(v); }

void Deck::SetEq(int32_t low, int32_t mid, int32_t high) {
  eqLow_ = ClampTone(low);
  eqMid_ = ClampTone(mid);
  eqHigh_ = ClampTone(high);
  processor_->ApplyEq(static_cast<float>(eqLow_), static_cast<float>(eqMid_), static_cast<float>(eqHigh_));
}

void Deck::GetSettings(DeckSettings& r) const {
  using W = DeckSettings;
  r.words[W::kJogMode] = jogMode();
  r.SetFloatAt(W::kPitch, pitch());
  r.SetFloatAt(W::kKeyLockPitch, keyLockPitch());
  r.words[W::kKeyLock] = keyLock();
  r.words[W::kPitchEnabled] = pitchEnabled_;
  r.SetFloatAt(W::kPitchRange, pitchRange_);
  r.SetFloatAt(W::kPitchSlider, pitchSlider_);
  r.words[W::kCrossfaderGain] = crossfaderGain_;
  r.words[W::kVolume] = volume_;
  r.words[W::kMonitorGain] = monitorGain_;
  r.words[W::kMonitorVolume] = monitorVolume_;
  r.words[W::kTrim] = trim_;
  r.words[W::kEqHigh] = eqHigh_;
  r.words[W::kEqMid] = eqMid_;
  r.words[W::kEqLow] = eqLow_;
  r.words[W::kCueOn] = cueOn();
  if (track_ == nullptr) return;
  TrackEffects& fx = track_->effects();
  r.words[W::kSelectedEffect] = fx.SelectedEffect();
  for (int i = 1; i <= 3; ++i) {
    r.words[W::kEffectOn1 + i - 1] = fx.IsEffectOn(i);
    r.words[W::kEffect1A + 2 * (i - 1)] = fx.ParamA(i);
    r.words[W::kEffect1B + 2 * (i - 1)] = fx.ParamB(i);
  }
}

void Deck::ApplySettings(const DeckSettings& r) {
  using W = DeckSettings;
  SetPitchSlider(r.FloatAt(W::kPitchSlider));
  SetCrossfaderGain(r.words[W::kCrossfaderGain]);
  SetMonitorGain(r.words[W::kMonitorGain]);
  SetPitchRange(r.FloatAt(W::kPitchRange));
  SetKeyLock(r.words[W::kKeyLock] != 0);
  keyLockPitch_.store(r.FloatAt(W::kKeyLockPitch), std::memory_order_relaxed);
  SetPitchEnabled(r.words[W::kPitchEnabled] != 0);
  SetTrim(r.words[W::kTrim]);
  SetEq(r.words[W::kEqLow], r.words[W::kEqMid], r.words[W::kEqHigh]);
  SetPitch(r.FloatAt(W::kPitch), false);
  SetVolume(r.words[W::kVolume]);
  SetMonitorVolume(r.words[W::kMonitorVolume]);
  SetCue(r.words[W::kCueOn] != 0);
  SetJogMode(r.words[W::kJogMode]);
  if (track_ == nullptr) return;
  TrackEffects& fx = track_->effects();
  fx.SetSelectedEffect(r.words[W::kSelectedEffect]);
  for (int i = 1; i <= 3; ++i) {
    fx.SetEffectOnAt(i, r.words[W::kEffectOn1 + i - 1] != 0);
    fx.SetParamA(i, r.words[W::kEffect1A + 2 * (i - 1)]);
    fx.SetParamB(i, r.words[W::kEffect1B + 2 * (i - 1)]);
  }
}

void Deck::ApplyPitch() {
  const float pitch = pitch_.load(std::memory_order_relaxed);
  if (keyLock_.load(std::memory_order_relaxed)) {
    // Tempo follows the pitch, the key stays: the stretcher does the work and the
    // outputs keep their rate.
    const float ratio = (1.0f + keyLockPitch_.load(std::memory_order_relaxed) * 0.01f) / (1.0f + pitch * 0.01f);
    processor_->stretcher().SetRatio(ratio);
  } else {
    const float rate = 1.0f + pitch * 0.01f;
    SetOutputsRate(rate);
    playbackRate_.store(rate, std::memory_order_relaxed);
  }
}

bool Deck::Step() {
  if (jogMode_.load(std::memory_order_relaxed) == kJogScratch && scratching_.load(std::memory_order_relaxed) &&
      scratchSteps_.load(std::memory_order_relaxed) <= 0) {
    // The wheel stands still: the silence until it moves is not a late block.
    mainOut_.MarkIdle();
    monitorOut_.MarkIdle();
    jogSignal_.Acquire();  // released by the next jog movement, Play or the stop
  }
  // The block is computed only when little is left queued: the settings it is
  // computed with are heard after that.
  const bool toMain = routing_ != kMonitorOnly;
  const bool toMonitor =
      routing_ == kMonitorOnly || (routing_ == kMainAndCue && cueOn_.load(std::memory_order_relaxed));
  if (toMain) WaitForHeadroom(mainOut_);
  if (toMonitor) WaitForHeadroom(monitorOut_);

  if (const uint64_t loop = activeLoop_.load(std::memory_order_acquire); loop != kNoLoop) CheckLoop(UnpackLoop(loop));

  if (pitchRamp_.load(std::memory_order_relaxed)) {
    const float pitch = pitch_.load(std::memory_order_relaxed);
    const float target = pitchTarget_.load(std::memory_order_relaxed);
    const float d = pitch - target;
    if (std::fabs(d) < kRampStepPercent) {
      pitch_.store(target, std::memory_order_relaxed);
      pitchRamp_.store(false, std::memory_order_relaxed);
    } else {
      pitch_.store(d > 0 ? pitch - kRampStepPercent : pitch + kRampStepPercent, std::memory_order_relaxed);
    }
    ApplyPitch();
  }

  if (track_ == nullptr) return true;
  const bool forward = forward_.load(std::memory_order_relaxed);
  const bool scratching = scratching_.load(std::memory_order_relaxed);
  processor_->SetScratching(scratching);
  bool end = false;
  PcmBlock out{nullptr, 0};
  if (scratching) {
    // The wheel moves the raw audio itself: no stretcher, no tone.
    if (stretching_) LeaveStretch(forward);
    const Track::Block block = ReadBlock(forward);
    end = block.endOfData;
    processor_->TakeScratchRate();
    out = {block.data, block.bytes};
  } else if (processor_->KeyLock()) {
    out = StretchedBlock(forward, &end);
  } else if (stretching_ && processor_->StretchedBytes() > 0) {
    // Key lock went off: what the stretcher made plays out first.
    out = processor_->TakeStretched(kBlockBytes);
  } else {
    if (stretching_) LeaveStretch(forward);
    const Track::Block block = ReadBlock(forward);
    end = block.endOfData;
    if (!end) out = processor_->Finish(block.data, block.bytes);
  }
  CountDown(playSteps_);
  CountDown(scratchSteps_);
  stretchLagBytes_.store(stretching_ ? processor_->StretchInputAhead() +
                                           static_cast<uint32_t>(processor_->StretchedBytes() /
                                                                 std::max(processor_->stretcher().Ratio(), 0.25f))
                                     : 0,
                         std::memory_order_relaxed);
  if (end) return true;

  if (scratching || scratchSteps_.load(std::memory_order_relaxed) > 0) {
    SetOutputsRate(processor_->ScratchRate());
    scratchRateApplied_.store(true, std::memory_order_relaxed);
  } else if (scratchRateApplied_.load(std::memory_order_relaxed)) {
    scratchRateApplied_.store(false, std::memory_order_relaxed);
    SetOutputsRate(playbackRate_.load(std::memory_order_relaxed));
  }

  if (out.bytes > 0) {
    switch (routing_) {
      case kMainOnly: mainOut_.Write(out.data, out.bytes); break;
      case kMonitorOnly: monitorOut_.Write(out.data, out.bytes); break;
      default:
        mainOut_.Write(out.data, out.bytes);
        if (cueOn_.load(std::memory_order_relaxed)) monitorOut_.Write(out.data, out.bytes);
        break;
    }
  }
  return false;
}

void Deck::WaitForHeadroom(WaveOut& out) {
  const uint32_t need = std::max(kMinHeadroomBytes, out.BytesNeededAhead());
  uint32_t headroom = static_cast<uint32_t>(outputBlocks_ - 1) * kBlockBytes + need;
  headroom = (headroom + kOutputBufferBytes - 1) / kOutputBufferBytes * kOutputBufferBytes;
  const uint32_t ring = out.RingBytes();
  // At least a block of room: a need beyond the ring plays as it comes.
  out.WaitForRoom(ring > headroom + kBlockBytes ? ring - headroom : kBlockBytes);
}

Track::Block Deck::ReadBlock(bool forward) {
  const Track::Block block = track_->Read(kBlockBytes, forward);
  // A recording sampler takes the raw track audio, before the processor.
  if (!block.endOfData) {
    if (DeckRecorder* recorder = recorder_.load(std::memory_order_acquire)) {
      recorder->AppendFromDeck(deckNumber_, block.data, block.bytes);
    }
  }
  return block;
}

PcmBlock Deck::StretchedBlock(bool forward, bool* end) {
  if (!stretching_) {
    processor_->RestartStretch();  // it begins where the direct play stands
    stretching_ = true;
  }
  // Fed just enough for the next block: after a jump (a cue, a loop, the
  // start) it is fed anew from the new place in this same step.
  while (processor_->StretchedBytes() < kBlockBytes) {
    const Track::Block block = ReadBlock(forward);
    if (block.endOfData) {
      *end = processor_->StretchedBytes() == 0;  // what was stretched plays first
      break;
    }
    if (block.jumped) processor_->RestartStretch();
    processor_->Stretch(track_->channels(), track_->bitsPerSample(), block.data, block.bytes);
  }
  return processor_->TakeStretched(kBlockBytes);
}

void Deck::LeaveStretch(bool forward) {
  // Direct play goes on from the input the stretcher had not turned into output.
  track_->StepBack(processor_->StretchInputAhead() + processor_->StretchedBytes(), forward);
  processor_->RestartStretch();
  stretching_ = false;
}

int32_t Deck::PositionMs() const { return track_ != nullptr ? track_->positionMs() : 0; }

float Deck::Bpm() const {
  const PeakStore* peaks = track_ != nullptr ? track_->peaks() : nullptr;
  return peaks != nullptr ? peaks->bpm() : 0.0f;
}

DeckView* Deck::View() const { return track_ != nullptr ? track_->view() : nullptr; }

void Deck::Notify(DeckNotice notice) {
  if (poster_ != nullptr) poster_->Post(WM_DECK_NOTIFY, notice, deckNumber_);
}

bool Deck::HotCue(int i) {
  if (i < 0 || i >= kHotCues) return false;
  int32_t t = hotCues_[i];
  if (paused()) {
    if (t >= 0) {
      lastCue_ = t;
      lastHotCue_ = i;
      // A set cue on a paused deck starts it from there, unless the wheel holds it.
      if (!SeekTo(t) || scratching()) return true;
      ResetOutputs(true);
      Play();
      return true;
    }
    t = PositionMs();
  } else {
    if (t >= 0) {
      lastCue_ = t;
      lastHotCue_ = i;
      SeekTo(t);
      return true;
    }
    // Between outputBlocks - 1 and outputBlocks blocks (and a few buffers) are
    // queued: the middle.
    const auto queued = static_cast<int32_t>((static_cast<float>(outputBlocks_) - 0.5f) * track_->msPerBlock());
    t = std::max(PositionMs() - std::min(queued, kMaxQueuedAudioMs), 0);
  }
  SetHotCue(i, t);
  return true;
}

int Deck::ClearHotCue(int i) {
  if (i < 0 || i >= kHotCues) return -1;
  if (lastCue_ == hotCues_[i]) lastCue_ = -1;
  hotCues_[i] = -1;
  if (DeckView* view = View()) view->ClearCueMark(i);
  return i;
}

void Deck::SetHotCue(int i, int32_t ms) {
  if (i < 0 || i >= kHotCues) return;
  hotCues_[i] = ms;
  lastCue_ = ms;
  lastHotCue_ = i;
  if (DeckView* view = View()) view->SetCueMark(i, ms);
}

void Deck::DrawLoopMarks() {
  if (DeckView* view = View()) {
    view->ClearLoopMarks();
    view->SetLoopInMark(loopIn());
    view->SetLoopOutMark(loopOut());
  }
}

uint64_t Deck::PackLoop(LoopSpan span) {
  return uint64_t{static_cast<uint32_t>(span.in)} << 32 | static_cast<uint32_t>(span.out);
}

Deck::LoopSpan Deck::UnpackLoop(uint64_t word) {
  return {static_cast<int32_t>(static_cast<uint32_t>(word >> 32)), static_cast<int32_t>(static_cast<uint32_t>(word))};
}

void Deck::PublishLoop() {
  const LoopSpan span{loopIn(), loopOut()};
  const bool active = loopActive() && span.in >= 0 && span.out >= 0;
  activeLoop_.store(active ? PackLoop(span) : kNoLoop, std::memory_order_release);
}

void Deck::LoopIn() {
  loopActive_.store(false, std::memory_order_release);
  loopIn_.store(PositionMs(), std::memory_order_relaxed);
  PublishLoop();
  loopBeats_ = 0;
  if (DeckView* view = View()) {
    view->ClearLoopMarks();
    view->SetLoopInMark(loopIn());
  }
}

void Deck::LoopOut() {
  const int32_t p = PositionMs();
  const int32_t in = loopIn();
  if (in >= 0 && !loopActive() && p > in) {
    loopOut_.store(p, std::memory_order_relaxed);
    loopBeats_ = static_cast<float>(p - in) * Bpm() * (1.0f / kMsPerMinute);
    loopActive_.store(true, std::memory_order_release);
    PublishLoop();
    return;
  }
  // Released (or nothing to close): kept for Reloop.
  loopActive_.store(false, std::memory_order_release);
  savedLoopIn_ = in;
  savedLoopOut_ = loopOut();
  loopIn_.store(-1, std::memory_order_relaxed);
  loopOut_.store(-1, std::memory_order_relaxed);
  PublishLoop();
}

void Deck::Reloop() {
  if (!loopActive()) {
    if (savedLoopIn_ < 0 || savedLoopOut_ < 0) return;
    loopIn_.store(savedLoopIn_, std::memory_order_relaxed);
    loopOut_.store(savedLoopOut_, std::memory_order_relaxed);
    if (DeckView* view = View()) {
      view->SetLoopInMark(savedLoopIn_);
      view->SetLoopOutMark(savedLoopOut_);
    }
    loopActive_.store(true, std::memory_order_release);
    PublishLoop();
  }
  SeekTo(loopIn());
}

int32_t Deck::LoopOutFor(float beats, float bpm) const {
  return static_cast<int32_t>(beats / bpm * kMsPerMinute + static_cast<float>(loopIn()));
}

void Deck::AutoLoop(float beats) {
  const float bpm = Bpm();
  if (bpm <= 0) return;
  loopActive_.store(false, std::memory_order_release);
  loopIn_.store(PositionMs(), std::memory_order_relaxed);
  loopBeats_ = beats;
  loopOut_.store(LoopOutFor(beats, bpm), std::memory_order_relaxed);
  loopActive_.store(true, std::memory_order_release);
  PublishLoop();
  DrawLoopMarks();
}

void Deck::ScaleLoop(int direction) {
  const float bpm = Bpm();
  if (!loopActive() || loopBeats_ == 0 || bpm <= 0) return;
  loopBeats_ = std::clamp(direction < 1 ? loopBeats_ * 0.5f : loopBeats_ * 2.0f, kMinLoopBeats, kMaxLoopBeats);
  loopOut_.store(LoopOutFor(loopBeats_, bpm), std::memory_order_relaxed);
  PublishLoop();
  DrawLoopMarks();
}

void Deck::CheckLoop(LoopSpan loop) {
  const int32_t p = PositionMs();
  if (forward()) {
    if (p >= loop.out) SeekTo(loop.in);
  } else if (p <= loop.in) {
    SeekTo(loop.out);
  }
}

void Deck::SetJogMode(int32_t mode) {
  if (mode == kJogScratch) {
    jogMode_.store(kJogScratch, std::memory_order_relaxed);
    wantPlay_.store(!paused(), std::memory_order_relaxed);
    return;
  }
  JogTouch(false);
  jogMode_.store(mode == kJogBend ? kJogBend : kJogSearch, std::memory_order_relaxed);
}

void Deck::CycleJogMode() {
  switch (jogMode()) {
    case kJogBend: jogMode_.store(kJogSearch, std::memory_order_relaxed); break;
    case kJogSearch: SetJogMode(kJogScratch); break;
    case kJogScratch: SetJogMode(kJogBend); break;
    default: jogMode_.store(kJogSearch, std::memory_order_relaxed); break;
  }
}

void Deck::JogTouch(bool touched) {
  const bool entering = touched && jogMode() == kJogScratch;
  jogTouched_ = touched;
  if (!touched) {
    forward_.store(savedForward_, std::memory_order_relaxed);
    Notify(savedForward_ ? kDeckJogReleasedForward : kDeckJogReleasedBackward);
  }
  if (scratching() == entering) return;
  scratching_.store(entering, std::memory_order_relaxed);
  if (entering) {
    lastJogTick_ = platform::TickMs();
    firstJogEvent_ = true;
    savedVolume_ = volume_;
    savedMonitorVolume_ = monitorVolume_;
    if (eqHigh_ == -kToneLimit && eqMid_ == -kToneLimit && eqLow_ == -kToneLimit) {
      SetVolume(0);
      SetMonitorVolume(0);
    } else if (trim_ > 0) {
      const int32_t level = (trim_ * kScratchBoostLevel) / 100 + kScratchBaseLevel;
      SetVolume(level * volume_ / 100);
      SetMonitorVolume(level * monitorVolume_ / 100);
    } else {
      SetVolume((trim_ + 100) * volume_ * kScratchBaseLevel / 10000);
      SetMonitorVolume((trim_ + 100) * monitorVolume_ * kScratchBaseLevel / 10000);
    }
    // Continuous play stops: only the wheel's movements play.
    if (wantPlay()) Pause();
  } else if (jogMode() == kJogScratch) {
    SetVolume(savedVolume_);
    SetMonitorVolume(savedMonitorVolume_);
    if (wantPlay()) {
      Play();
    } else {
      resetOnPlay_ = true;
    }
  }
}

void Deck::Jog(int32_t delta) {
  const int32_t m = std::abs(delta);
  switch (jogMode()) {
    case kJogBend:
      if (playSteps() > kContinuousSteps && !paused()) {
        // Each event replaces the last bend.
        const float bend = static_cast<float>(m <= kBendDeadSteps ? 0 : m);
        SetPitch(delta >= 0 ? pitchSlider_ + bend : pitchSlider_ - bend, false);
      } else if (jogTouched_) {
        PlaySteps(std::max(m / 2, 1));  // a nudge of a paused deck
        forward_.store(delta >= 0, std::memory_order_relaxed);
      }
      return;
    case kJogSearch: {
      if (track_ == nullptr) return;
      int32_t j = static_cast<int32_t>(static_cast<float>(delta) * track_->msPerBlock());
      // Turning the way the deck plays moves half as far.
      if (!paused() && (forward() ? delta > 0 : delta <= 0)) j /= 2;
      int32_t t = PositionMs() + j;
      if (!track_->decodeDone()) {
        const auto decodedMs =
            static_cast<int32_t>(static_cast<float>(track_->decodedPeaks()) * track_->msPerBlock() * 0.5f);
        if (t >= decodedMs - kSearchDecodedMarginMs) return;
      }
      if (t > static_cast<int32_t>(track_->durationMs()) - kSearchEndMarginMs || t < 0) t = 0;
      SeekTo(t);
      return;
    }
    case kJogScratch: {
      if (!scratching() || track_ == nullptr) return;
      const uint32_t now = platform::TickMs();
      uint32_t dt = now - lastJogTick_;
      lastJogTick_ = now;
      if (firstJogEvent_) {
        firstJogEvent_ = false;
        dt = kFirstScratchMs;
        resetOnPlay_ = true;
        mainOut_.Reset(false);  // drop what is queued, not muted
        monitorOut_.Reset(false);
      } else {
        dt = std::max(dt, kMinScratchMs);
      }
      forward_.store(delta >= 0, std::memory_order_relaxed);
      // The rate at which m blocks last dt milliseconds.
      processor_->SetScratchTarget(static_cast<float>(m) * track_->msPerBlock() / static_cast<float>(dt));
      ScratchSteps(m);
      return;
    }
    default: return;
  }
}
