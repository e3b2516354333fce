#include "audio/wave_out.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "platform/debug_log.h"

namespace {
// Sizes beyond these are a caller's mistake, not a ring anyone plays:
// 1024 buffers of 1 MiB.
constexpr int32_t kMaxBufferCount = 1024;
constexpr uint32_t kMaxBufferSize = 1u << 20;
}  // namespace

WaveFormat MakePcmFormat(uint16_t channels, uint32_t rate, uint16_t bitsPerSample) {
  WaveFormat f;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bitsPerSample;
  f.blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

bool WaveOut::Open(uint32_t deviceId, const WaveFormat& format, int32_t bufferCount, uint32_t bufferSize) {
  Close();
  closing_.store(false);
  queuedBuffers_.store(0);
  if (bufferCount <= 0 || bufferCount > kMaxBufferCount || bufferSize == 0 || bufferSize > kMaxBufferSize) {
    return false;
  }
  bufferSize_ = bufferSize;
  freeBuffers_ = std::make_unique<platform::Semaphore>(bufferCount, bufferCount);
  needFreeBuffer_ = true;
  reserved_ = 0;
  queueRefused_ = false;
  current_ = 0;
  deviceId_ = deviceId;
  bufferCount_ = bufferCount;
  format_ = format;
  paused_.store(true);
  restoreVolume_.store(kUnitVolume);
  muteCountdown_.store(bufferCount);

  // Memory first, so a failed allocation fails the whole open and no buffer
  // without memory can ever be written.
  buffers_ = std::vector<Buffer>(static_cast<size_t>(bufferCount));
  for (Buffer& b : buffers_) {
    b.data.reset(new (std::nothrow) uint8_t[bufferSize]);
    if (!b.data) {
      platform::DebugLine(platform::LogLevel::Error, "wave out: no memory for %d x %u bytes", bufferCount, bufferSize);
      buffers_.clear();
      return false;
    }
    std::memset(b.data.get(), 0, bufferSize);
  }

  const bool pcm = format.formatTag == 1 && format.blockAlign == format.channels * format.bitsPerSample / 8;
  const std::shared_ptr<platform::WaveOutput> device = platform::WaveOutputFor(static_cast<int>(deviceId));
  if (pcm && device != nullptr) {
    platform::PcmFormat pcmFormat{format.channels, static_cast<int>(format.samplesPerSec), format.bitsPerSample};
    stream_ = device->OpenStream(pcmFormat, bufferCount, &WaveOut::BufferDone, this);
  }
  if (stream_ == nullptr) {
    platform::DebugLine(platform::LogLevel::Notice, "wave out: device %u refused %u Hz x %u channels x %u bits",
                        deviceId, format.samplesPerSec, format.channels, format.bitsPerSample);
    buffers_.clear();
    return false;
  }
  callbackStream_ = stream_.get();
  return true;
}

// Counts the producer in for one call: Close waits until it is out again.
class WaveOut::ProducerCall {
 public:
  explicit ProducerCall(std::atomic<int32_t>& inside) : inside_(inside) { inside_.fetch_add(1); }
  ~ProducerCall() { inside_.fetch_sub(1, std::memory_order_release); }
  ProducerCall(const ProducerCall&) = delete;
  ProducerCall& operator=(const ProducerCall&) = delete;

 private:
  std::atomic<int32_t>& inside_;
};

void WaveOut::Write(const void* data, uint32_t length) {
  const ProducerCall call(producerCalls_);
  // Sequentially consistent with Close: either this sees it closing, or Close
  // sees this call and waits for it.
  if (closing_.load() || stream_ == nullptr || length == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (needFreeBuffer_) {
      if (!TakeFreeBuffer()) return;
      needFreeBuffer_ = false;
    }
    Buffer& b = buffers_[static_cast<size_t>(current_)];
    const uint32_t n = std::min(bufferSize_ - b.filled, length);
    std::memcpy(b.data.get() + b.filled, bytes, n);
    b.filled += n;
    bytes += n;
    length -= n;
    if (b.filled < bufferSize_) return;  // held back until more data comes
    QueueCurrent();
  }
}

bool WaveOut::TakeFreeBuffer() {
  if (reserved_ > 0) {
    --reserved_;
    return true;
  }
  freeBuffers_->Acquire();
  return !closing_.load();
}

void WaveOut::WaitForRoom(uint32_t length) {
  const ProducerCall call(producerCalls_);
  if (closing_.load() || stream_ == nullptr || length == 0) return;
  // The buffer being filled takes the first bytes; whole buffers the rest.
  const uint32_t inCurrent = needFreeBuffer_ ? 0 : bufferSize_ - buffers_[static_cast<size_t>(current_)].filled;
  if (length <= inCurrent) return;
  const auto needed = static_cast<int32_t>(
      std::min<uint32_t>((length - inCurrent + bufferSize_ - 1) / bufferSize_, static_cast<uint32_t>(bufferCount_)));
  while (reserved_ < needed) {
    freeBuffers_->Acquire();
    if (closing_.load()) return;
    ++reserved_;
  }
}

uint32_t WaveOut::BytesNeededAhead() const {
  return stream_ == nullptr ? 0 : stream_->FramesNeededAhead() * format_.blockAlign;
}

void WaveOut::FlushPartial() {
  const ProducerCall call(producerCalls_);
  if (closing_.load() || stream_ == nullptr || needFreeBuffer_) return;
  QueueCurrent();
}

void WaveOut::QueueCurrent() {
  Buffer& b = buffers_[static_cast<size_t>(current_)];
  b.filled = 0;
  queuedBuffers_.fetch_add(1, std::memory_order_relaxed);
  if (!stream_->Queue(b.data.get(), bufferSize_)) {
    queuedBuffers_.fetch_sub(1, std::memory_order_relaxed);
    // A refused buffer is never reported done: hand it back at once, or the
    // producer would wait for it for ever. Its audio is lost.
    freeBuffers_->Release(1);
    if (!queueRefused_) {
      platform::DebugLine(platform::LogLevel::Error, "wave out: device %u refused a buffer", deviceId_);
    }
    queueRefused_ = true;
  }
  needFreeBuffer_ = true;
  current_ = (current_ + 1) % bufferCount_;
}

void WaveOut::Reset(bool mute) {
  if (stream_ == nullptr) return;
  if (mute) {
    muteCountdown_.store(kResetMuteBuffers);
    stream_->SetVolume(0);
  }
  stream_->Reset();
}

uint32_t WaveOut::RateToFixed(float rate) {
  // Negative, NaN and huge rates would make the conversions below undefined.
  if (!(rate >= 0.0f)) rate = 0.0f;
  rate = std::min(rate, 65535.0f);
  const auto whole = static_cast<uint32_t>(rate);
  const auto fraction = static_cast<uint32_t>((rate - static_cast<float>(whole)) * 65535.0) & 0xFFFF;
  return whole * 65536 + fraction;
}

void WaveOut::SetPlaybackRate(float rate) {
  if (stream_ == nullptr) return;
  stream_->SetRate(RateToFixed(rate));
}

void WaveOut::SetVolume(uint32_t word) {
  if (stream_ == nullptr) return;
  restoreVolume_.store(word);
  stream_->SetVolume(word);
}

bool WaveOut::Pause() {
  if (stream_ == nullptr || paused_.load(std::memory_order_relaxed)) return true;
  if (!stream_->Pause()) return false;
  paused_.store(true, std::memory_order_relaxed);
  return true;
}

bool WaveOut::Restart() {
  if (stream_ == nullptr || !paused_.load(std::memory_order_relaxed)) return true;
  if (!stream_->Restart()) return false;
  paused_.store(false, std::memory_order_relaxed);
  return true;
}

void WaveOut::MarkIdle() {
  if (stream_ != nullptr) stream_->MarkIdle();
}

void WaveOut::LetProducerGo() {
  if (stream_ == nullptr) return;
  closing_.store(true);
  freeBuffers_->Release(1);  // fails only when buffers are free: then nobody waits
}

void WaveOut::Close() {
  if (stream_ == nullptr) return;
  Pause();
  closing_.store(true);
  stream_->Reset();
  // Wakes a producer waiting for a buffer even if none was queued.
  freeBuffers_->Release(1);
  while (producerCalls_.load() != 0) std::this_thread::yield();
  // Closing the stream waits until its last report has run, so the reports
  // below never see a freed ring.
  stream_.reset();
  callbackStream_ = nullptr;
  buffers_.clear();
  freeBuffers_.reset();
}

void WaveOut::BufferDone(void* self, const uint8_t*) { static_cast<WaveOut*>(self)->OnBufferDone(); }

void WaveOut::OnBufferDone() {
  queuedBuffers_.fetch_sub(1, std::memory_order_relaxed);
  freeBuffers_->Release(1);
  int32_t left = muteCountdown_.load();
  while (left >= 1 && !muteCountdown_.compare_exchange_weak(left, left - 1)) {}
  if (left == 1) callbackStream_->SetVolume(restoreVolume_.load());
}
