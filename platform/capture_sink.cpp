#include "platform/capture_sink.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace {

// How long the streams may have less than a period queued before the producers
// count as stopped: far longer than a deck takes for a block, even under a
// sanitizer.
constexpr int kQuietWaitMs = 500;
constexpr int kPollMs = 10;

}  // namespace

CaptureSink::CaptureSink(int rate, size_t frames, Begin begin)
    : rate_(rate), frames_(frames), armed_(begin == Begin::AtFirstAudio) {
  pcm_.reserve(2 * frames);
}

void CaptureSink::Arm(int streams) {
  std::lock_guard<std::mutex> hold(mutex_);
  armed_ = true;
  armedStreams_ = streams;
}

bool CaptureSink::Start(AudioRenderer* renderer) {
  renderer_ = renderer;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CaptureSink::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CaptureSink::Run() {
  int16_t period[2 * kSinkPeriodFrames];
  bool started = false;
  int quietMs = 0;  // since the streams last had a full period ready
  for (;;) {
    bool armed = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_ || pcm_.size() >= 2 * frames_) return;
      armed = armed_ && (started || renderer_->FedStreams() >= armedStreams_);
    }
    if (!armed) {
      renderer_->WaitForQueued(kPollMs);
      continue;
    }
    const AudioRenderer::Input input = renderer_->PendingInput(kSinkPeriodFrames);
    if (input != AudioRenderer::Input::Ready && (!started || quietMs < kQuietWaitMs)) {
      // A producer between two blocks: wait for it rather than play a gap.
      renderer_->WaitForQueued(kPollMs);
      if (started) quietMs += kPollMs;
      continue;
    }
    if (input == AudioRenderer::Input::Ready) quietMs = 0;
    started = true;
    if (input == AudioRenderer::Input::Idle) {
      // Every producer has stopped (a paused deck): the rest is silence.
      std::lock_guard<std::mutex> hold(mutex_);
      pcm_.resize(2 * frames_, 0);
      changed_.notify_all();
      return;
    }
    renderer_->Render(period, kSinkPeriodFrames);
    std::lock_guard<std::mutex> hold(mutex_);
    const size_t take = std::min<size_t>(2 * kSinkPeriodFrames, 2 * frames_ - pcm_.size());
    pcm_.insert(pcm_.end(), period, period + take);
    if (pcm_.size() >= 2 * frames_) changed_.notify_all();
  }
}

bool CaptureSink::WaitFull(int hostMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(hostMs), [this] { return pcm_.size() >= 2 * frames_; });
}

std::vector<int16_t> CaptureSink::pcm() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pcm_;
}

std::vector<int16_t> CaptureSink::TakePcm() {
  std::lock_guard<std::mutex> hold(mutex_);
  stop_ = true;
  return std::move(pcm_);
}

}  // namespace platform
