// CaptureSink: a sink that keeps the mix in memory, rendering as fast as the
// streams are fed, until it holds a given number of frames; then it stops asking
// for more (producers block in their outputs). Capture begins with the first
// queued audio and waits for slow producers instead of playing gaps; once no
// stream has had audio queued for half a second (a paused deck), the rest of the
// capture is silence.
//
// Used by tools and tests that need exactly N frames of what a listener hears.
// A capture made with Begin::WhenArmed renders nothing until Arm(n) and n
// streams have queued audio: a test that starts several streams does not
// capture the first alone before the others are under way.
// Thread: Arm, WaitFull and pcm from any thread; the rest as AudioSink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_sink.h"

namespace platform {

class CaptureSink final : public AudioSink {
 public:
  enum class Begin { AtFirstAudio, WhenArmed };
  CaptureSink(int rate, size_t frames, Begin begin = Begin::AtFirstAudio);
  ~CaptureSink() override { Stop(); }

  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return kSinkPeriodFrames; }
  bool Start(AudioRenderer* renderer) override;
  void Stop() override;
  // Lets a Begin::WhenArmed capture begin once `streams` streams have had audio queued.
  void Arm(int streams = 1);

  // Waits up to `hostMs` for the capture to be complete. Returns: whether it is.
  bool WaitFull(int hostMs);
  // Interleaved stereo; complete once WaitFull returned true.
  std::vector<int16_t> pcm() const;
  // Moves the capture out (no copy) and ends it: nothing more is captured.
  std::vector<int16_t> TakePcm();

 private:
  void Run();

  const int rate_;
  const size_t frames_;
  AudioRenderer* renderer_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> pcm_;  // grows to 2 x frames_
  bool stop_ = false;
  bool armed_ = true;
  int armedStreams_ = 0;
  std::thread thread_;
};

}  // namespace platform
