#include "platform/wave_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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

constexpr int kMaxStreams = 32;            // 2 decks + 12 sample slots on the main output, with room
constexpr int kMaxQueuedPerDevice = 1024;  // buffers in flight over all streams of one device
constexpr uint32_t kMinRateQ16 = 655;      // 0.01
constexpr uint32_t kMaxRateQ16 = 16u << 16;
// Offline rendering waits this long (host time) for the producer of a stream
// that ran dry before mixing on without it: long enough for a producer thread
// starved of CPU on a loaded machine, short enough not to stall a run.
constexpr std::chrono::milliseconds kDryStreamPatience{1000};

class MixerDevice;

// One stream. Queue is the producer's (a lock-free ring); the rest of the
// mixer-side state is guarded by `lock_`, which the mixer only ever tries:
// while a control call holds it (reset, close), this one stream sits out a
// period and the others play on.
class MixerStream final : public WaveStream, public FrameSource {
 public:
  MixerStream(std::shared_ptr<MixerDevice> device, const PcmFormat& format, int maxQueued, BufferDoneFn done,
              void* context)
      : device_(std::move(device)),
        format_(format),
        frameBytes_(format.channels * 2),
        maxQueued_(maxQueued),
        ring_(static_cast<size_t>(maxQueued)),
        reports_(static_cast<size_t>(maxQueued)),
        done_(done),
        context_(context) {}
  ~MixerStream() override;

  bool Queue(const uint8_t* data, uint32_t bytes) override;
  bool Pause() override {
    paused_.store(true, std::memory_order_relaxed);
    return true;
  }
  bool Restart() override {
    starts_.fetch_add(1, std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    return true;
  }
  void Reset() override;
  void SetVolume(uint32_t volumeWord) override { volume_.store(volumeWord, std::memory_order_relaxed); }
  void MarkIdle() override { idle_.store(true, std::memory_order_relaxed); }
  void SetRate(uint32_t rateQ16) override {
    rateQ16_.store(std::clamp(rateQ16, kMinRateQ16, kMaxRateQ16), std::memory_order_relaxed);
  }
  uint32_t FramesNeededAhead() const override;

  // Mixer side: lock_ held.
  int Pull(float* left, float* right, int maxFrames) override;
  void ReturnAll();
  int64_t QueuedFrames() const;
  void PushReport(const uint8_t* data);
  // Completion thread: runs the reports pushed so far.
  void DeliverReports();
  // Waits until every report pushed so far has run. Pre: not the completion thread.
  void WaitDelivered();

  struct Buffer {
    const uint8_t* data;
    uint32_t bytes;
  };

  std::shared_ptr<MixerDevice> device_;
  const PcmFormat format_;
  const int frameBytes_;
  const int maxQueued_;
  bool registered_ = false;  // holds a slot of the device (set under its table lock)

  // Single-producer single-consumer ring of queued buffers.
  std::vector<Buffer> ring_;
  std::atomic<uint64_t> head_{0};  // next to push (producer)
  std::atomic<uint64_t> tail_{0};  // next to pop (lock_ holder)
  std::atomic<int> inFlight_{0};   // queued and not yet reported

  // Buffers done, on their way to the completion thread. At most maxQueued
  // are ever in flight, so the ring cannot overrun.
  std::vector<const uint8_t*> reports_;
  std::atomic<uint64_t> pushed_{0};     // by the lock_ holder
  std::atomic<uint64_t> delivered_{0};  // by the completion thread
  BufferDoneFn done_;
  void* context_;

  std::mutex lock_;
  uint32_t offset_ = 0;  // bytes of the tail buffer already pulled
  bool resamplerStale_ = false;
  WaveResampler resampler_;
  float gainLeft_ = 0.0f, gainRight_ = 0.0f;  // last period's gains, ramped from
  bool mixedBefore_ = false;                  // a new stream starts at its volume
  // Offline rendering: whether the stream has been fed, and since when it is empty.
  bool fed_ = false;
  std::chrono::steady_clock::time_point emptySince_{};
  // Underruns: whether the stream has played since it was opened, reset or
  // restarted, and the periods it has since run dry, counted once it plays again.
  bool playedSinceStart_ = false;
  uint64_t dryPeriods_ = 0;
  uint32_t seenStarts_ = 0;

  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> starts_{0};  // Restart calls
  std::atomic<bool> idle_{false};    // MarkIdle until the next Queue
  std::atomic<uint32_t> volume_{0xFFFFFFFFu};
  std::atomic<uint32_t> rateQ16_{0x10000};
};

// The slot table is read without locks by the mixer and the completion
// thread. Each announces a pass over it in a flag (mixing_, completing_);
// a stream leaving the table waits until neither pass that might have seen
// it is still running. Sequentially consistent stores and loads on the slot
// and the flags make sure one side sees the other.
class MixerDevice final : public WaveOutput, public AudioRenderer, public std::enable_shared_from_this<MixerDevice> {
 public:
  explicit MixerDevice(std::unique_ptr<AudioSink> sink)
      : sink_(std::move(sink)),
        rate_(sink_->Rate()),
        period_(sink_->PeriodFrames()),
        mixLeft_(static_cast<size_t>(period_)),
        mixRight_(static_cast<size_t>(period_)),
        streamLeft_(static_cast<size_t>(period_)),
        streamRight_(static_cast<size_t>(period_)),
        completer_([this] {
          // It hands the producers their buffers back: as urgent as the mixing.
          EnterRealtimeScheduling(RealtimeRole::kMixer);
          CompletionLoop();
        }) {}

  ~MixerDevice() override {
    sink_->Stop();
    stopping_.store(true);
    Wake();
    completer_.join();
  }

  bool StartSink() { return sink_->Start(this); }

  std::unique_ptr<WaveStream> OpenStream(const PcmFormat& format, int maxQueued, BufferDoneFn done,
                                         void* context) override {
    AssertNotRealtime("WaveOutput::OpenStream");
    if (!IsPlayableFormat(format) || maxQueued <= 0 || done == nullptr) return nullptr;
    // Built before any lock: the buffers are allocated here.
    auto stream = std::make_unique<MixerStream>(shared_from_this(), format, maxQueued, done, context);
    std::lock_guard<std::mutex> guard(tableMutex_);
    if (reserved_ + maxQueued > kMaxQueuedPerDevice) return nullptr;
    for (std::atomic<MixerStream*>& slot : slots_) {
      if (slot.load() == nullptr) {
        reserved_ += maxQueued;
        stream->registered_ = true;
        slot.store(stream.get());
        return stream;
      }
    }
    return nullptr;
  }

  int DeviceRate() const override { return rate_; }
  uint64_t MixedPeriods() const override { return mixedPeriods_.load(std::memory_order_relaxed); }
  uint64_t UnderrunPeriods() const override { return underrunPeriods_.load(std::memory_order_relaxed); }
  uint64_t LastUnderrunPeriod() const override { return lastUnderrunPeriod_.load(std::memory_order_relaxed); }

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
    mixing_.store(true);
    Input result = Input::Idle;
    for (std::atomic<MixerStream*>& slot : slots_) {
      MixerStream* s = slot.load();
      if (s == nullptr || s->paused_.load(std::memory_order_relaxed)) continue;
      std::unique_lock<std::mutex> lock(s->lock_, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      const int64_t queued = s->QueuedFrames();
      if (queued == 0) {
        // A stream that ran dry may only be waiting for a busy producer; it
        // counts as idle once it has stayed empty for a while.
        if (!s->fed_) continue;
        const auto now = std::chrono::steady_clock::now();
        if (s->emptySince_ == std::chrono::steady_clock::time_point{}) s->emptySince_ = now;
        if (now - s->emptySince_ < kDryStreamPatience) {
          result = Input::Short;
          break;
        }
        s->fed_ = false;
        continue;
      }
      s->fed_ = true;
      s->emptySince_ = {};
      const auto needed = static_cast<int64_t>(FramesNeeded(*s, frames));
      if (queued < needed) {
        result = Input::Short;
        break;
      }
      result = Input::Ready;
    }
    mixing_.store(false);
    return result;
  }

  void WaitForQueued(int timeoutMs) override {
    const uint32_t seen = queued_.load();
    if (seen != queuedSeen_) {  // queued since the last look: no wait
      queuedSeen_ = seen;
      return;
    }
    queuedWaiters_.fetch_add(1);
    WaitOnWord(queued_, seen, timeoutMs);
    queuedWaiters_.fetch_sub(1);
    queuedSeen_ = queued_.load();
  }

  int FedStreams() const override {
    int fed = 0;
    for (const std::atomic<MixerStream*>& slot : slots_) {
      const MixerStream* s = slot.load();
      fed += s != nullptr && s->head_.load(std::memory_order_acquire) > 0;
    }
    return fed;
  }

  // From a stream's producer: lock-free (a word and, when the sink waits, a wake).
  void NotifyQueued() {
    queued_.fetch_add(1);
    if (queuedWaiters_.load() != 0) WakeWord(queued_);
  }

  // Wakes the completion thread. Lock-free: safe on the mixer thread.
  void Wake() {
    wake_.fetch_add(1);
    wake_.notify_one();
  }

  // Returns the stream's buffers, waits for their reports and takes the
  // stream out of the table once no pass can still be using it.
  void Close(MixerStream* stream) {
    AssertNotRealtime("WaveStream close");
    TAVREL_CHECK(std::this_thread::get_id() != completer_.get_id());
    {
      std::lock_guard<std::mutex> guard(stream->lock_);
      stream->ReturnAll();
    }
    stream->WaitDelivered();
    if (!stream->registered_) return;
    {
      std::lock_guard<std::mutex> guard(tableMutex_);
      for (std::atomic<MixerStream*>& slot : slots_) {
        if (slot.load() == stream) slot.store(nullptr);
      }
      reserved_ -= stream->maxQueued_;
    }
    while (mixing_.load() || completing_.load()) std::this_thread::yield();
  }

  // A period's input at the stream's step, and the resampler's taps either side.
  uint32_t FramesNeeded(const MixerStream& s, int frames = 0) const {
    const double step = StepOf(s);
    return static_cast<uint32_t>((frames > 0 ? frames : period_) * step +
                                 2 * WaveResampler::kHalfTaps * std::max(1.0, step) + 2);
  }

  double StepOf(const MixerStream& s) const {
    return s.rateQ16_.load(std::memory_order_relaxed) / 65536.0 * s.format_.sampleRate / rate_;
  }

 private:
  void RenderPeriod(int16_t* out, int n) {
    std::fill_n(mixLeft_.begin(), n, 0.0f);
    std::fill_n(mixRight_.begin(), n, 0.0f);
    mixing_.store(true);
    for (std::atomic<MixerStream*>& slot : slots_) {
      MixerStream* s = slot.load();
      if (s == nullptr || s->paused_.load(std::memory_order_relaxed)) continue;
      // Held by a reset or a close for a few microseconds: this stream is
      // being silenced anyway, so it sits out the period.
      std::unique_lock<std::mutex> lock(s->lock_, std::try_to_lock);
      if (lock.owns_lock()) MixStream(*s, n);
    }
    mixing_.store(false);
    mixedPeriods_.fetch_add(1, std::memory_order_relaxed);
    for (int j = 0; j < n; ++j) {
      out[2 * j] = ToSample(mixLeft_[j]);
      out[2 * j + 1] = ToSample(mixRight_[j]);
    }
  }

  void MixStream(MixerStream& s, int n) {
    if (s.resamplerStale_) {
      s.resampler_.Reset();
      s.resamplerStale_ = false;
    }
    const int got = s.resampler_.Render(streamLeft_.data(), streamRight_.data(), n, StepOf(s), s);
    CountUnderrun(s, got, n);
    const uint32_t word = s.volume_.load(std::memory_order_relaxed);
    const float toLeft = static_cast<float>(word & 0xFFFF) / 65535.0f;
    const float toRight = static_cast<float>(word >> 16) / 65535.0f;
    if (!s.mixedBefore_) {
      s.gainLeft_ = toLeft;
      s.gainRight_ = toRight;
      s.mixedBefore_ = true;
    }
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

  // Counts the periods `s` ran short once it plays again after them.
  void CountUnderrun(MixerStream& s, int got, int n) {
    const uint32_t starts = s.starts_.load(std::memory_order_relaxed);
    if (starts != s.seenStarts_) {
      s.seenStarts_ = starts;
      s.playedSinceStart_ = false;
      s.dryPeriods_ = 0;
    }
    if (got > 0) {
      if (s.dryPeriods_ > 0) {
        underrunPeriods_.fetch_add(s.dryPeriods_, std::memory_order_relaxed);
        lastUnderrunPeriod_.store(mixedPeriods_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      }
      s.dryPeriods_ = 0;
      s.playedSinceStart_ = true;
    }
    if (got < n && s.playedSinceStart_) {
      if (s.idle_.load(std::memory_order_relaxed)) {
        s.dryPeriods_ = 0;  // the producer said nothing more was coming
      } else {
        ++s.dryPeriods_;
      }
    }
  }

  static int16_t ToSample(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrint(v));
  }

  void CompletionLoop() {
    for (;;) {
      const uint32_t seen = wake_.load();
      completing_.store(true);
      for (std::atomic<MixerStream*>& slot : slots_) {
        if (MixerStream* s = slot.load()) s->DeliverReports();
      }
      completing_.store(false);
      if (stopping_.load()) return;
      wake_.wait(seen);
    }
  }

  std::unique_ptr<AudioSink> sink_;
  const int rate_;
  const int period_;
  std::vector<float> mixLeft_, mixRight_, streamLeft_, streamRight_;

  std::array<std::atomic<MixerStream*>, kMaxStreams> slots_{};
  std::mutex tableMutex_;  // slot changes and reserved_; never taken by the mixer
  int reserved_ = 0;       // maxQueued summed over the open streams
  std::atomic<bool> mixing_{false};
  std::atomic<bool> completing_{false};
  std::atomic<uint64_t> mixedPeriods_{0};
  std::atomic<uint64_t> underrunPeriods_{0};
  std::atomic<uint64_t> lastUnderrunPeriod_{0};

  // A 32-bit counter, so waiting on it is a plain futex and bumping it from
  // the mixer takes no lock.
  std::atomic<uint32_t> wake_{0};
  std::atomic<bool> stopping_{false};

  std::atomic<uint32_t> queued_{0};  // buffers queued on any stream, counted
  std::atomic<uint32_t> queuedWaiters_{0};
  uint32_t queuedSeen_ = 0;  // the sink thread's last look

  std::thread completer_;
};

MixerStream::~MixerStream() { device_->Close(this); }

uint32_t MixerStream::FramesNeededAhead() const { return device_->FramesNeeded(*this); }

bool MixerStream::Queue(const uint8_t* data, uint32_t bytes) {
  if (inFlight_.fetch_add(1, std::memory_order_acq_rel) >= maxQueued_) {
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  const uint64_t at = head_.load(std::memory_order_relaxed);
  ring_[at % ring_.size()] = {data, bytes};
  head_.store(at + 1, std::memory_order_release);
  idle_.store(false, std::memory_order_relaxed);  // after the audio: it never counts as late
  device_->NotifyQueued();
  return true;
}

void MixerStream::Reset() {
  AssertNotRealtime("WaveStream::Reset");
  std::lock_guard<std::mutex> guard(lock_);
  ReturnAll();
  resamplerStale_ = true;  // cleared by the mixer, off this lock's short hold
  playedSinceStart_ = false;
  dryPeriods_ = 0;
}

int MixerStream::Pull(float* left, float* right, int maxFrames) {
  int got = 0;
  while (got < maxFrames) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) break;
    const Buffer& b = ring_[tail % ring_.size()];
    const uint32_t whole = b.bytes - b.bytes % static_cast<uint32_t>(frameBytes_);
    const int n = static_cast<int>(std::min<uint32_t>((whole - offset_) / frameBytes_, maxFrames - got));
    // Copied out first: a buffer's bytes carry no alignment promise.
    int16_t samples[2 * 256];
    for (int done = 0; done < n;) {
      const int m = std::min(n - done, 256);
      std::memcpy(samples, b.data + offset_ + static_cast<uint32_t>(done * frameBytes_),
                  static_cast<size_t>(m * frameBytes_));
      float* l = left + got + done;
      float* r = right + got + done;
      if (format_.channels == 2) {
        for (int i = 0; i < m; ++i) {
          l[i] = samples[2 * i];
          r[i] = samples[2 * i + 1];
        }
      } else {
        for (int i = 0; i < m; ++i) l[i] = r[i] = samples[i];
      }
      done += m;
    }
    got += n;
    offset_ += static_cast<uint32_t>(n * frameBytes_);
    if (offset_ >= whole) {
      offset_ = 0;
      tail_.store(tail + 1, std::memory_order_release);
      PushReport(b.data);
    }
  }
  return got;
}

void MixerStream::ReturnAll() {
  for (uint64_t tail = tail_.load(std::memory_order_relaxed); tail != head_.load(std::memory_order_acquire); ++tail) {
    tail_.store(tail + 1, std::memory_order_release);
    PushReport(ring_[tail % ring_.size()].data);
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

void MixerStream::PushReport(const uint8_t* data) {
  const uint64_t at = pushed_.load(std::memory_order_relaxed);
  reports_[at % reports_.size()] = data;
  pushed_.store(at + 1, std::memory_order_release);
  device_->Wake();
}

void MixerStream::DeliverReports() {
  const uint64_t end = pushed_.load(std::memory_order_acquire);
  if (delivered_.load(std::memory_order_relaxed) == end) return;
  for (uint64_t at = delivered_.load(std::memory_order_relaxed); at != end; ++at) {
    const uint8_t* data = reports_[at % reports_.size()];
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    done_(context_, data);
    delivered_.store(at + 1, std::memory_order_release);
  }
  delivered_.notify_all();
}

void MixerStream::WaitDelivered() {
  const uint64_t target = pushed_.load(std::memory_order_acquire);
  for (uint64_t seen = delivered_.load(std::memory_order_acquire); seen < target;
       seen = delivered_.load(std::memory_order_acquire)) {
    delivered_.wait(seen, std::memory_order_acquire);
  }
}

// The process's devices.
std::mutex g_devicesMutex;
std::array<std::shared_ptr<WaveOutput>, kWaveDeviceCount> g_devices;
bool g_devicesOpened = false;

std::shared_ptr<WaveOutput> OpenOne(const std::string& choice, int rate, const char* which, bool isDefault) {
  std::string error;
  std::unique_ptr<AudioSink> sink = MakeSinkFromOption(choice, rate, &error);
  if (sink == nullptr) {
    DebugLine(LogLevel::Notice,
              isDefault ? "audio: no sound device could be opened (%s); the %s output plays to nothing"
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
