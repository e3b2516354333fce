#include "platform/wave_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/check.h"
#include "platform/debug_log.h"
#include "platform/sync.h"
#include "platform/wave_resampler.h"

namespace platform {

bool IsPlayableFormat(const PcmFormat& f) {
  return f.bitsPerSample == 16 && (f.channels == 1 || f.channels == 2) && f.sampleRate >= 4000 &&
         f.sampleRate <= 192000;
}

namespace {

constexpr int kMaxStreams = 32;         // 2 decks + 12 sample slots on the main output, with room
constexpr int kMaxQueuedPerDevice = 1024;  // buffers in flight over all streams of one device
constexpr uint32_t kMinRateQ16 = 655;      // 0.01
constexpr uint32_t kMaxRateQ16 = 16u << 16;

class MixerDevice;

// One stream. Producer side: Queue (lock-free ring). Mixer side: everything
// else, under the device lock.
class MixerStream final : public WaveStream, public FrameSource {
 public:
  MixerStream(std::shared_ptr<MixerDevice> device, const PcmFormat& format, int maxQueued, BufferDoneFn done,
              void* context)
      : device_(std::move(device)),
        format_(format),
        frameBytes_(format.channels * 2),
        maxQueued_(maxQueued),
        ring_(maxQueued),
        done_(done),
        context_(context) {}
  ~MixerStream() override;

  bool Queue(const uint8_t* data, uint32_t bytes) override;
  bool Pause() override {
    paused_.store(true, std::memory_order_relaxed);
    return true;
  }
  bool Restart() override {
    paused_.store(false, std::memory_order_relaxed);
    return true;
  }
  void Reset() override;
  void SetVolume(uint32_t volumeWord) override { volume_.store(volumeWord, std::memory_order_relaxed); }
  void SetRate(uint32_t rateQ16) override {
    rateQ16_.store(std::clamp(rateQ16, kMinRateQ16, kMaxRateQ16), std::memory_order_relaxed);
  }

  // Mixer side (device lock held).
  int Pull(float* left, float* right, int maxFrames) override;
  void ReturnAll();
  int64_t QueuedFrames() const;
  void Delivered() { inFlight_.fetch_sub(1, std::memory_order_acq_rel); }
  void ReportDone(const uint8_t* data) { done_(context_, data); }

  struct Buffer {
    const uint8_t* data;
    uint32_t bytes;
  };

  std::shared_ptr<MixerDevice> device_;
  const PcmFormat format_;
  const int frameBytes_;
  const int maxQueued_;
  // Single-producer single-consumer ring of queued buffers.
  std::vector<Buffer> ring_;
  std::atomic<uint64_t> head_{0};  // next to push (producer)
  std::atomic<uint64_t> tail_{0};  // next to pop (consumer)
  uint32_t offset_ = 0;            // bytes of the tail buffer already pulled
  std::atomic<int> inFlight_{0};   // queued and not yet reported
  BufferDoneFn done_;
  void* context_;

  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> volume_{0xFFFFFFFFu};
  std::atomic<uint32_t> rateQ16_{0x10000};
  WaveResampler resampler_;
  float gainLeft_ = 1.0f, gainRight_ = 1.0f;  // last period's gains, ramped from
};

class MixerDevice final : public WaveOutput, public AudioRenderer, public std::enable_shared_from_this<MixerDevice> {
 public:
  explicit MixerDevice(std::unique_ptr<AudioSink> sink)
      : sink_(std::move(sink)),
        rate_(sink_->Rate()),
        period_(sink_->PeriodFrames()),
        mixLeft_(period_),
        mixRight_(period_),
        streamLeft_(period_),
        streamRight_(period_),
        events_(kMaxQueuedPerDevice),
        completer_([this] { CompletionLoop(); }) {}

  ~MixerDevice() override {
    sink_->Stop();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      PushEvent(nullptr, nullptr);  // wakes the completion thread to stop
    }
    completer_.join();
  }

  bool StartSink() { return sink_->Start(this); }

  std::unique_ptr<WaveStream> OpenStream(const PcmFormat& format, int maxQueued, BufferDoneFn done,
                                         void* context) override {
    if (!IsPlayableFormat(format) || maxQueued <= 0 || done == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    if (reserved_ + maxQueued > kMaxQueuedPerDevice) return nullptr;
    auto free = std::find(slots_.begin(), slots_.end(), nullptr);
    if (free == slots_.end()) return nullptr;
    auto stream = std::make_unique<MixerStream>(shared_from_this(), format, maxQueued, done, context);
    *free = stream.get();
    reserved_ += maxQueued;
    return stream;
  }

  int DeviceRate() const override { return rate_; }

  void Render(int16_t* out, int frames) override {
    RealtimeScope realtime;
    while (frames > 0) {
      const int n = std::min(frames, period_);
      RenderPeriod(out, n);
      out += 2 * n;
      frames -= n;
    }
  }

  Input PendingInput(int frames) override {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return Input::Short;
    Input result = Input::Idle;
    for (MixerStream* s : slots_) {
      if (s == nullptr || s->paused_.load(std::memory_order_relaxed)) continue;
      const int64_t queued = s->QueuedFrames();
      if (queued == 0) continue;
      const double step = StepOf(*s);
      const int64_t needed = static_cast<int64_t>(frames * step) + 2 * WaveResampler::kHalfTaps *
                                                                       std::max(1.0, step) + 2;
      if (queued < needed) return Input::Short;
      result = Input::Ready;
    }
    return result;
  }

  void WaitForQueued(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(queuedMutex_);
    queuedSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queuedFlag_; });
    queuedFlag_ = false;
  }

  void NotifyQueued() {
    std::lock_guard<std::mutex> guard(queuedMutex_);
    queuedFlag_ = true;
    queuedSignal_.notify_one();
  }

  // Takes the stream out of the mix, returns its buffers and waits until
  // their reports have been delivered.
  void Close(MixerStream* stream) {
    TAVREL_CHECK(std::this_thread::get_id() != completer_.get_id());
    uint32_t target;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stream->ReturnAll();
      *std::find(slots_.begin(), slots_.end(), stream) = nullptr;
      reserved_ -= stream->maxQueued_;
      target = produced_.load(std::memory_order_relaxed);
    }
    WaitDelivered(target);
  }

  void Reset(MixerStream* stream) {
    AssertNotRealtime("WaveStream::Reset");
    std::lock_guard<std::mutex> guard(mutex_);
    stream->ReturnAll();
    stream->resampler_.Reset();
  }

  // Pre: mutex_ held (the mixer's try-lock or a control call's lock).
  void PushEvent(MixerStream* stream, const uint8_t* data) {
    const uint32_t at = produced_.load(std::memory_order_relaxed);
    TAVREL_CHECK(at - delivered_.load(std::memory_order_acquire) < events_.size());
    events_[at % events_.size()] = {stream, data};
    produced_.store(at + 1, std::memory_order_release);
    produced_.notify_one();
  }

 private:
  struct Event {
    MixerStream* stream;
    const uint8_t* data;
  };

  double StepOf(const MixerStream& s) const {
    return s.rateQ16_.load(std::memory_order_relaxed) / 65536.0 * s.format_.sampleRate / rate_;
  }

  void RenderPeriod(int16_t* out, int n) {
    std::fill_n(mixLeft_.begin(), n, 0.0f);
    std::fill_n(mixRight_.begin(), n, 0.0f);
    // A control call (open, reset, close) holds the lock for a few
    // microseconds; rather than wait for it, this period plays silence.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      for (MixerStream* s : slots_) {
        if (s != nullptr && !s->paused_.load(std::memory_order_relaxed)) MixStream(*s, n);
      }
    }
    for (int j = 0; j < n; ++j) {
      out[2 * j] = ToSample(mixLeft_[j]);
      out[2 * j + 1] = ToSample(mixRight_[j]);
    }
  }

  void MixStream(MixerStream& s, int n) {
    const int got = s.resampler_.Render(streamLeft_.data(), streamRight_.data(), n, StepOf(s), s);
    const uint32_t word = s.volume_.load(std::memory_order_relaxed);
    const float toLeft = static_cast<float>(word & 0xFFFF) / 65535.0f;
    const float toRight = static_cast<float>(word >> 16) / 65535.0f;
    // Gains glide across the period so a fader move makes no zipper noise.
    const float fromLeft = s.gainLeft_, fromRight = s.gainRight_;
    const float dl = (toLeft - fromLeft) / n, dr = (toRight - fromRight) / n;
    for (int j = 0; j < got; ++j) {
      mixLeft_[j] += streamLeft_[j] * (fromLeft + dl * (j + 1));
      mixRight_[j] += streamRight_[j] * (fromRight + dr * (j + 1));
    }
    s.gainLeft_ = toLeft;
    s.gainRight_ = toRight;
  }

  static int16_t ToSample(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrint(v));
  }

  void CompletionLoop() {
    uint32_t next = 0;
    for (;;) {
      produced_.wait(next, std::memory_order_acquire);
      const uint32_t end = produced_.load(std::memory_order_acquire);
      for (; next != end; ++next) {
        const Event e = events_[next % events_.size()];
        if (e.stream == nullptr) return;
        e.stream->Delivered();
        e.stream->ReportDone(e.data);
        delivered_.store(next + 1, std::memory_order_release);
        delivered_.notify_all();
      }
    }
  }

  void WaitDelivered(uint32_t target) {
    for (uint32_t seen = delivered_.load(std::memory_order_acquire); static_cast<int32_t>(target - seen) > 0;
         seen = delivered_.load(std::memory_order_acquire)) {
      delivered_.wait(seen, std::memory_order_acquire);
    }
  }

  std::unique_ptr<AudioSink> sink_;
  const int rate_;
  const int period_;
  std::vector<float> mixLeft_, mixRight_, streamLeft_, streamRight_;

  std::mutex mutex_;  // the stream table and every stream's mixer-side state
  std::array<MixerStream*, kMaxStreams> slots_{};
  int reserved_ = 0;  // maxQueued summed over the open streams

  // Completed buffers on their way to the completion thread. The counters are
  // 32-bit so that waiting on them is a plain futex (no lock on the mixer
  // side); they wrap, and the ring size (a power of two) divides 2^32.
  std::vector<Event> events_;
  std::atomic<uint32_t> produced_{0};
  std::atomic<uint32_t> delivered_{0};

  std::mutex queuedMutex_;
  std::condition_variable queuedSignal_;
  bool queuedFlag_ = false;

  std::thread completer_;
};

MixerStream::~MixerStream() { device_->Close(this); }

bool MixerStream::Queue(const uint8_t* data, uint32_t bytes) {
  if (inFlight_.fetch_add(1, std::memory_order_acq_rel) >= maxQueued_) {
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  const uint64_t at = head_.load(std::memory_order_relaxed);
  ring_[at % ring_.size()] = {data, bytes};
  head_.store(at + 1, std::memory_order_release);
  device_->NotifyQueued();
  return true;
}

void MixerStream::Reset() { device_->Reset(this); }

int MixerStream::Pull(float* left, float* right, int maxFrames) {
  int got = 0;
  while (got < maxFrames) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) break;
    const Buffer& b = ring_[tail % ring_.size()];
    const uint32_t whole = b.bytes - b.bytes % frameBytes_;
    const int n = static_cast<int>(std::min<uint32_t>((whole - offset_) / frameBytes_, maxFrames - got));
    int16_t sample[2];
    for (int i = 0; i < n; ++i) {
      std::memcpy(sample, b.data + offset_ + static_cast<uint32_t>(i * frameBytes_), frameBytes_);
      left[got + i] = sample[0];
      right[got + i] = format_.channels == 2 ? sample[1] : sample[0];
    }
    got += n;
    offset_ += static_cast<uint32_t>(n * frameBytes_);
    if (offset_ >= whole) {
      offset_ = 0;
      tail_.store(tail + 1, std::memory_order_release);
      device_->PushEvent(this, b.data);
    }
  }
  return got;
}

void MixerStream::ReturnAll() {
  for (uint64_t tail = tail_.load(std::memory_order_relaxed); tail != head_.load(std::memory_order_acquire);
       ++tail) {
    device_->PushEvent(this, ring_[tail % ring_.size()].data);
    tail_.store(tail + 1, std::memory_order_release);
  }
  offset_ = 0;
}

int64_t MixerStream::QueuedFrames() const {
  int64_t frames = -static_cast<int64_t>(offset_ / frameBytes_);
  for (uint64_t t = tail_.load(std::memory_order_relaxed); t != head_.load(std::memory_order_acquire); ++t) {
    frames += ring_[t % ring_.size()].bytes / frameBytes_;
  }
  return frames;
}

// The process's devices.
std::mutex g_devicesMutex;
std::array<std::shared_ptr<WaveOutput>, kWaveDeviceCount> g_devices;
bool g_devicesOpened = false;

std::shared_ptr<WaveOutput> OpenOne(const std::string& spec, int rate, const char* which, bool isDefault) {
  std::string error;
  std::unique_ptr<AudioSink> sink = MakeSinkFromSpec(spec, rate, &error);
  if (sink == nullptr) {
    DebugLine(LogLevel::Notice, isDefault ? "audio: no sound device could be opened (%s); the %s output plays to nothing"
                                          : "audio: %s; the %s output plays to nothing",
              error.c_str(), which);
    sink = MakeNullSink(rate);
  }
  return MakeMixerDevice(std::move(sink));
}

}  // namespace

std::shared_ptr<WaveOutput> MakeMixerDevice(std::unique_ptr<AudioSink> sink) {
  if (sink == nullptr) return nullptr;
  auto device = std::make_shared<MixerDevice>(std::move(sink));
  if (!device->StartSink()) return nullptr;
  return device;
}

std::shared_ptr<WaveOutput> WaveOutputFor(int deviceId) {
  if (deviceId < 0 || deviceId >= kWaveDeviceCount) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_devicesMutex);
    if (g_devicesOpened || g_devices[deviceId] != nullptr) return g_devices[deviceId];
  }
  OpenWaveOutputs(CurrentOptions());
  std::lock_guard<std::mutex> guard(g_devicesMutex);
  return g_devices[deviceId];
}

void SetWaveOutput(int deviceId, std::shared_ptr<WaveOutput> output) {
  if (deviceId < 0 || deviceId >= kWaveDeviceCount) return;
  std::shared_ptr<WaveOutput> old;
  {
    std::lock_guard<std::mutex> guard(g_devicesMutex);
    old = std::move(g_devices[deviceId]);
    g_devices[deviceId] = std::move(output);
    g_devicesOpened = false;
  }
}

void OpenWaveOutputs(const HostOptions& options) {
  AssertNotRealtime("OpenWaveOutputs");
  std::lock_guard<std::mutex> guard(g_devicesMutex);
  if (g_devicesOpened) return;
  const int rate = options.deviceRate;
  if (g_devices[0] == nullptr) {
    const bool isDefault = options.audioMain.empty();
    g_devices[0] = OpenOne(isDefault ? "sdl" : options.audioMain, rate, "main", isDefault);
  }
  if (g_devices[1] == nullptr) {
    g_devices[1] = OpenOne(options.audioMonitor.empty() ? "null" : options.audioMonitor, rate, "monitor", false);
  }
  g_devicesOpened = true;
}

}  // namespace platform
