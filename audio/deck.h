// Deck: plays one loaded Track on its own playback thread.
//
// Each step takes one 2048-byte block from the track (forward or backward), runs
// it through the deck's DeckProcessor (key lock, equaliser, gain, kills) and
// writes it to the main output (device 0) and, while cued, the monitor output
// (device 1). The outputs' Write blocking is the thread's only clock. Pitch is
// the outputs' playback rate; key lock turns it into the stretcher's ratio
// instead; levels are the outputs' volume words.
//
// Hot cues, loops and the jog wheel move the play position by hand; every time
// here is the track position in milliseconds, -1 = unset. Marks are drawn
// through the track's DeckView; beat-counted loops take the tempo of the
// track's PeakStore.
//
// Thread: every operation on the UI thread, except that the playback thread
// itself pauses the deck, checks the loop and seeks at a loop's end. Shared
// words are atomics written by one side. The playback thread is real-time: it
// takes no lock but tries the deck's (which serialises the transport and the
// outputs' pause and restart), allocates nothing and waits only for its
// outputs, the wheel and its rest after the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/deck_processor.h"
#include "audio/deck_settings.h"
#include "audio/deck_view.h"
#include "audio/fixed_point.h"
#include "audio/track.h"
#include "audio/wave_out.h"
#include "common/messages.h"
#include "common/worker_thread.h"
#include "platform/sync.h"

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
  // Each output queues its audio in buffers of a quarter block (128 frames,
  // 2.9 ms of 44.1 kHz stereo). The playback thread computes its next block
  // only when no more than its headroom is queued: outputBlocks - 1 blocks
  // plus three buffers, or what the device needs for its next period at the
  // output's rate if that is more (a fast pitch, a scratch). What it computes
  // is heard after that headroom and the block before it: 8.7 to 20.3 ms at
  // the default of 1, with the three buffers' 8.7 ms to compute the block in.
  static constexpr uint32_t kOutputBufferBytes = audio::kBlockBytes / 4;
  static constexpr uint32_t kMinHeadroomBytes = 3 * kOutputBufferBytes;
  // The ring holds the headroom, the block and room for a fast scratch's need.
  static constexpr int32_t kRingSpareBlocks = 8;
  static constexpr int32_t kDefaultOutputBlocks = 1;
  static constexpr int32_t kMaxOutputBlocks = 32;
  static constexpr int32_t kBuffersPerBlock = audio::kBlockBytes / kOutputBufferBytes;
  static constexpr int32_t kPlayUntilPaused = 0x10000000;
  enum Routing : int { kMainOnly = 0, kMonitorOnly = 1, kMainAndCue = 2 };

  // Opens both outputs with the track's format and starts the track's decoding;
  // the deck stays paused until Play. `outputBlocks` is clamped to 1 ... kMaxOutputBlocks.
  Deck(MessagePoster* poster, int routing, Track* track, int deckNumber, int outputBlocks = kDefaultOutputBlocks);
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
  // The reverse button: the direction, and the one a jog release restores.
  void SetForward(bool forward) {
    forward_.store(forward, std::memory_order_relaxed);
    savedForward_ = forward;
  }

  // Pitch, in percent (0 = normal speed).
  void SetPitch(float percent, bool ramp);  // clamped -99 ... 1600
  void SetPitchSlider(float percent);       // clamped -50 ... 50
  void SetPitchRange(float percent);        // clamped 0 ... 50
  void CyclePitchRange();                   // the next of kPitchRanges; any other value -> the first
  void SetKeyLock(bool on);
  void SetPitchEnabled(bool on);
  // The transport intent: set while the user wants the deck running; scratching
  // resumes to it. The console keeps it.
  void SetWantPlay(bool on) { wantPlay_.store(on, std::memory_order_relaxed); }
  // Set: the next Play resets both outputs (muted) first.
  void SetResetOnPlay(bool on) { resetOnPlay_ = on; }

  // Hot cues, index 0 ... 2. HotCue jumps to a set cue (and starts a paused deck
  // from it, unless scratching) or stores the current position as the cue.
  // Returns: false for another index.
  bool HotCue(int i);
  // Returns: i, or -1 for another index.
  int ClearHotCue(int i);
  void SetHotCue(int i, int32_t ms);

  // Loops. LoopIn arms at the current position; LoopOut engages (past loop-in)
  // or releases into the saved pair, which Reloop engages again.
  void LoopIn();
  void LoopOut();
  void Reloop();
  void AutoLoop(float beats);     // needs a tempo; from the current position
  void ScaleLoop(int direction);  // < 1 halves, else doubles; 1/32 ... 32 beats
  static constexpr float kMinLoopBeats = 0.03125f, kMaxLoopBeats = 32.0f;

  // The jog wheel. A mode outside kJogBend ... kJogScratch becomes kJogSearch.
  void SetJogMode(int32_t mode);
  void CycleJogMode();
  // The top of the wheel touched or released; in scratch mode a touch starts
  // scratching. A release restores the play direction and posts
  // kDeckJogReleasedForward or kDeckJogReleasedBackward.
  void JogTouch(bool touched);
  // The wheel turned by `delta` steps (sign = direction): bend or nudge, search
  // or scratch, by mode.
  void Jog(int32_t delta);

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
  int32_t outputBlocks() const { return outputBlocks_; }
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
  int32_t eqHigh() const { return eqHigh_; }
  int32_t eqMid() const { return eqMid_; }
  int32_t eqLow() const { return eqLow_; }
  int32_t jogMode() const { return jogMode_.load(std::memory_order_relaxed); }
  int32_t playSteps() const { return playSteps_.load(std::memory_order_relaxed); }
  bool scratching() const { return scratching_.load(std::memory_order_relaxed); }
  bool wantPlay() const { return wantPlay_.load(std::memory_order_relaxed); }
  bool resetOnPlay() const { return resetOnPlay_; }
  bool jogTouched() const { return jogTouched_; }
  int32_t hotCue(int i) const { return i >= 0 && i < kHotCues ? hotCues_[i] : -1; }
  // How far the track's read position runs ahead of what is heard, in the
  // track's milliseconds: the audio queued on the output the deck is heard on
  // and, with key lock, what the stretcher holds. Accurate to an output
  // buffer (2.9 ms). Thread: any.
  int32_t HeardLagMs() const;
  // The real time until what the deck computes next is heard: the audio queued
  // on its output, in milliseconds at the output's own pace. Thread: any.
  double OutputQueueMs() const;
  int32_t lastCue() const { return lastCue_; }
  int32_t lastHotCue() const { return lastHotCue_; }
  bool loopActive() const { return loopActive_.load(std::memory_order_acquire); }
  float loopBeats() const { return loopBeats_; }
  int32_t loopIn() const { return loopIn_.load(std::memory_order_relaxed); }
  int32_t loopOut() const { return loopOut_.load(std::memory_order_relaxed); }
  int32_t savedLoopIn() const { return savedLoopIn_; }
  int32_t savedLoopOut() const { return savedLoopOut_; }
  static constexpr int kHotCues = 3;

 private:
  class PlaybackThread;
  void PauseLocked();  // Pre: lock_ held
  // Pauses unless a Play or step request arrived meanwhile (playback thread).
  void PauseIfIdle();
  // Pauses unless Play, PlaySteps or ScratchSteps was called since `requests`
  // was read (a wheel turned during the rest at the end of the audio).
  void PauseUnlessAskedSince(uint32_t requests);
  // One block. Returns: true at the end of the data.
  bool Step();
  // Playback thread: a block from the track (handed to a recording sampler);
  // the next block through the stretcher; direct play again after stretching.
  Track::Block ReadBlock(bool forward);
  // Waits until `out` holds no more than the headroom (see kMinHeadroomBytes).
  void WaitForHeadroom(WaveOut& out);
  PcmBlock StretchedBlock(bool forward, bool* end);
  void LeaveStretch(bool forward);
  // The output the deck is heard on (the main one unless it plays on the
  // monitor alone), and the track's PCM bytes per millisecond (0 without a track).
  const WaveOut& HeardOutput() const;
  double TrackBytesPerMs() const;
  void ApplyPitch();
  void RestartOutputs();
  void SetOutputsRate(float rate);
  // The loop the playback thread follows: its two points in one word, so that
  // it never sees one point of a loop and the other of the next (or of none).
  struct LoopSpan {
    int32_t in = -1, out = -1;
  };
  static uint64_t PackLoop(LoopSpan span);
  static LoopSpan UnpackLoop(uint64_t word);
  static constexpr uint64_t kNoLoop = ~uint64_t{0};
  // After every change of the loop: the active loop, or none. UI thread.
  void PublishLoop();
  // At a loop's end, back to its start (backward: the other way). Playback thread.
  void CheckLoop(LoopSpan loop);
  int32_t PositionMs() const;
  float Bpm() const;  // 0 while the track's tempo is unknown
  DeckView* View() const;
  // The loop's end `beats` after loop-in at `bpm`.
  int32_t LoopOutFor(float beats, float bpm) const;
  void DrawLoopMarks();
  void Notify(DeckNotice notice);

  std::unique_ptr<DeckProcessor> processor_;
  Track* const track_;
  mutable platform::RecursiveLock lock_;  // transport changes
  const int routing_;
  const int32_t outputBlocks_;
  platform::Semaphore jogSignal_{0, 1};  // wakes a scratching deck
  platform::Semaphore rest_{0, 1};       // ends the rest after the end early: the stop
  WaveOut mainOut_;
  WaveOut monitorOut_;
  std::atomic<bool> paused_{true};
  std::atomic<bool> playing_{false};
  std::atomic<bool> cueOn_{false};
  MessagePoster* const poster_;
  std::atomic<bool> wantPlay_{false};
  std::atomic<float> pitch_{0}, keyLockPitch_{0}, pitchTarget_{0};
  std::atomic<bool> keyLock_{false};
  // Track bytes the stretcher holds that are not yet out (playback thread writes).
  std::atomic<uint32_t> stretchLagBytes_{0};
  float pitchRange_ = 6, pitchSlider_ = 0;
  int32_t crossfaderGain_ = 100, volume_ = 100, monitorGain_ = 100, monitorVolume_ = 100;
  std::atomic<int32_t> playSteps_{0}, scratchSteps_{0};
  std::atomic<uint32_t> playRequests_{0};  // Play, PlaySteps, ScratchSteps calls
  std::atomic<bool> scratching_{false}, scratchRateApplied_{false}, pitchRamp_{false};
  bool stretching_ = false;  // playback thread: blocks go through the stretcher
  int32_t trim_ = 0, eqHigh_ = 0, eqMid_ = 0, eqLow_ = 0;
  bool pitchEnabled_ = false;
  const int deckNumber_;
  std::atomic<DeckRecorder*> recorder_{nullptr};
  std::atomic<int32_t> jogMode_{kJogBend};
  std::atomic<bool> forward_{true};
  std::atomic<float> playbackRate_{1.0f};
  bool resetOnPlay_ = false;
  // Cues and loops: UI thread. The playback thread reads only `activeLoop_`.
  int32_t hotCues_[kHotCues] = {-1, -1, -1};
  int32_t lastCue_ = -1;
  int32_t lastHotCue_ = -1;
  std::atomic<int32_t> loopIn_{-1}, loopOut_{-1};
  int32_t savedLoopIn_ = -1, savedLoopOut_ = -1;
  std::atomic<bool> loopActive_{false};
  std::atomic<uint64_t> activeLoop_{kNoLoop};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  float loopBeats_ = 0;
  // The jog: UI thread.
  bool jogTouched_ = false;
  bool savedForward_ = true;
  uint32_t lastJogTick_ = 0;
  bool firstJogEvent_ = true;
  int32_t savedVolume_ = 100, savedMonitorVolume_ = 100;
  WorkerPtr<PlaybackThread> thread_;  // last: joined first
};
