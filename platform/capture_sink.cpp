#include "platform/capture_sink.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace {

// How long a stream that ran short or dry may keep the capture waiting before
// the period is rendered with what there is.
constexpr int kQuietWaitMs = 100;
constexpr int kPollMs = 10;

}  // namespace

CaptureSink::CaptureSink(int rate, size_t frames) : rate_(rate), frames_(frames) {
  pcm_.reserve(2 * frames);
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
  int quietMs = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_ || pcm_.size() >= 2 * frames_) return;
    }
    const AudioRenderer::Input input = renderer_->PendingInput(kSinkPeriodFrames);
    const bool render = input == AudioRenderer::Input::Ready || (started && quietMs >= kQuietWaitMs);
    if (!render) {
      renderer_->WaitForQueued(kPollMs);
      if (input == AudioRenderer::Input::Short) started = true;
      if (started) quietMs += kPollMs;
      continue;
    }
    started = true;
    if (input == AudioRenderer::Input::Ready) quietMs = 0;  // quiet stays quiet: no wait per period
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

}  // namespace platform
