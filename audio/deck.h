// Deck: plays one loaded Track on its own playback thread.
//
// Each step takes one 2048-byte block from the track (forward or backward), runs
// it through the deck's DeckProcessor (key lock, equaliser, gain, kills) and
// writes it to the main output (device 0) and, while cued, the monitor output
// (device 1). The outputs' Write blocking is the thread's only clock. Pitch is
// the outputs' playback rate; key lock turns it into the stretcher's ratio
// instead; levels are the outputs' volume words.
//
// Thread: every operation on the UI thread, except that the playback thread
// itself pauses the deck. Shared words are atomics written by one side.
// Lock order: the deck's lock before the outputs' locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/deck_processor.h"
#include "audio/deck_settings.h"
#include "audio/fixed_point.h"
#include "audio/wave_out.h"
#include "common/messages.h"
#include "common/worker_thread.h"
#include "platform/sync.h"

class PeakStore;
class Track;

// Where a sampler slot takes the deck's raw track audio while it records.
// Thread: called on the deck's playback thread; must not block.
class DeckRecorder {
 public:
  virtual ~DeckRecorder() = default;
  virtual void AppendFromDeck(int deckNumber, const uint8_t* pcm, uint32_t bytes) = 0;
};

class Deck {
 public:
  static constexpr int32_t kMainBuffers = 16;  // 186 ms of 44.1 kHz stereo queued
  static constexpr int32_t kMonitorBuffers = 24;
  static constexpr int32_t kPlayUntilPaused = 0x10000000;
  enum Routing : int { kMainOnly = 0, kMonitorOnly = 1, kMainAndCue = 2 };

  // Opens both outputs with the track's format and starts the track's decoding;
  // the deck stays paused until Play.
  Deck(MessagePoster* poster, int routing, Track* track, int deckNumber);
  ~Deck();  // joins the playback thread before the outputs and processor go
  Deck(const Deck&) = delete;
  Deck& operator=(const Deck&) = delete;

  // Wakes the thread, requests its stop and marks the deck paused.
  void StopThread();
  platform::RecursiveLock& lock() { return lock_; }

  // Transport.
  bool Play();
  void Pause();  // also from the playback thread
  void PlaySteps(int32_t n);
  void ScratchSteps(int32_t n);
  bool SeekTo(int32_t ms);
  void ResetOutputs(bool mute);
  void SetCue(bool on);
  void SetForward(bool forward) { forward_.store(forward, std::memory_order_relaxed); }

  // Pitch, in percent (0 = normal speed).
  void SetPitch(float percent, bool ramp);  // clamped -99 ... 1600
  void SetPitchSlider(float percent);       // clamped -50 ... 50
  void SetPitchRange(float percent);        // clamped 0 ... 50
  void CyclePitchRange();                   // the next of kPitchRanges; any other value -> the first
  void SetKeyLock(bool on);
  void SetPitchEnabled(bool on);
  // The jog wheel's mode (1 bend, 2 search, 3 scratch) and the transport intent
  // that scratching resumes to; the jog handling itself comes with cue and loop work.
  void SetJogMode(int32_t mode) { jogMode_.store(mode, std::memory_order_relaxed); }
  void SetWantPlay(bool on) { wantPlay_.store(on, std::memory_order_relaxed); }

  // Levels 0 ... 100 and tone -100 ... 100.
  void SetVolume(int32_t v);
  void SetMonitorVolume(int32_t v);
  void SetCrossfaderGain(int32_t gain);  // then re-applies the volume
  void SetMonitorGain(int32_t gain);
  void SetTrim(int32_t v);
  void SetEq(int32_t low, int32_t mid, int32_t high);  // clamped, then applied
  // Returns: the volume word of `gain` x f(`volume`): 0 at volume 0, else
  // gain x 10^((100 - volume) x -0.003) x 647.84 on both halves.
  static uint32_t VolumeWord(int32_t gain, int32_t volume);

  void GetSettings(DeckSettings& record) const;
  void ApplySettings(const DeckSettings& record);

  void SetRecorder(DeckRecorder* recorder) { recorder_.store(recorder, std::memory_order_release); }

  Track* track() const { return track_; }
  DeckProcessor& processor() { return *processor_; }
  int deckNumber() const { return deckNumber_; }
  int routing() const { return routing_; }
  bool paused() const { return paused_.load(std::memory_order_acquire); }
  bool playing() const { return playing_.load(std::memory_order_acquire); }
  bool cueOn() const { return cueOn_.load(std::memory_order_relaxed); }
  bool forward() const { return forward_.load(std::memory_order_relaxed); }
  float pitch() const { return pitch_.load(std::memory_order_relaxed); }
  float pitchTarget() const { return pitchTarget_.load(std::memory_order_relaxed); }
  bool pitchRamp() const { return pitchRamp_.load(std::memory_order_relaxed); }
  float keyLockPitch() const { return keyLockPitch_.load(std::memory_order_relaxed); }
  bool keyLock() const { return keyLock_.load(std::memory_order_relaxed); }
  bool pitchEnabled() const { return pitchEnabled_; }
  float pitchRange() const { return pitchRange_; }
  float pitchSlider() const { return pitchSlider_; }
  float playbackRate() const { return playbackRate_.load(std::memory_order_relaxed); }
  int32_t volume() const { return volume_; }
  int32_t monitorVolume() const { return monitorVolume_; }
  int32_t crossfaderGain() const { return crossfaderGain_; }
  int32_t monitorGain() const { return monitorGain_; }
  int32_t trim() const { return trim_; }
  int32_t jogMode() const { return jogMode_.load(std::memory_order_relaxed); }
  int32_t playSteps() const { return playSteps_.load(std::memory_order_relaxed); }

 private:
  class PlaybackThread;
  // Pauses unless a Play or step request arrived meanwhile (playback thread).
  void PauseIfIdle();
  // One block. Returns: true at the end of the data.
  bool Step();
  void ApplyPitch();
  void RestartOutputs();
  void SetOutputsRate(float rate);

  std::unique_ptr<DeckProcessor> processor_;
  Track* const track_;
  mutable platform::RecursiveLock lock_;  // transport changes
  const int routing_;
  platform::Semaphore jogSignal_{0, 1};  // wakes a scratching deck
  WaveOut mainOut_;
  WaveOut monitorOut_;
  std::atomic<bool> paused_{true};
  std::atomic<bool> playing_{false};
  std::atomic<bool> cueOn_{false};
  MessagePoster* const poster_;
  std::atomic<bool> wantPlay_{false};
  std::atomic<float> pitch_{0}, keyLockPitch_{0}, pitchTarget_{0};
  std::atomic<bool> keyLock_{false};
  float pitchRange_ = 6, pitchSlider_ = 0;
  int32_t crossfaderGain_ = 100, volume_ = 100, monitorGain_ = 100, monitorVolume_ = 100;
  std::atomic<int32_t> playSteps_{0}, scratchSteps_{0};
  std::atomic<bool> scratching_{false}, scratchRateApplied_{false}, pitchRamp_{false};
  int32_t trim_ = 0, eqHigh_ = 0, eqMid_ = 0, eqLow_ = 0;
  bool pitchEnabled_ = false;
  const int deckNumber_;
  std::atomic<DeckRecorder*> recorder_{nullptr};
  std::atomic<int32_t> jogMode_{kJogBend};
  std::atomic<bool> forward_{true};
  std::atomic<float> playbackRate_{1.0f};
  bool resetOnPlay_ = false;
  WorkerPtr<PlaybackThread> thread_;  // last: joined first
};
