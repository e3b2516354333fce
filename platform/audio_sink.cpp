// The null and file sinks (a thread of their own each) and sink choice by option.
#include "platform/audio_sink.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/sync.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Writes 16-bit samples little-endian: as they lie in memory on a
// little-endian host (one write), else through a byte-swapped staging block.
bool WriteLittleEndian(std::FILE* file, const int16_t* samples, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::fwrite(samples, 2, count, file) == count;
  } else {
    constexpr size_t kStagingSamples = 2048;
    uint8_t le[2 * kStagingSamples];
    for (size_t done = 0; done < count;) {
      const size_t n = std::min(count - done, kStagingSamples);
      for (size_t i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[done + i]);
        le[2 * i] = static_cast<uint8_t>(v);
        le[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (std::fwrite(le, 2, n, file) != n) return false;
      done += n;
    }
    return true;
  }
}

// A WAV file of 16-bit stereo PCM. The header's sizes are rewritten now and
// then, so a file cut short by a crash still reads up to its last update.
class WavWriter {
 public:
  ~WavWriter() { Close(); }

  bool Open(const std::string& path, int rate) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    rate_ = rate;
    WriteHeader();
    return std::ferror(file_) == 0;
  }

  void Append(const int16_t* frames, int count) {
    if (file_ == nullptr) return;
    // A RIFF size field holds 32 bits; past that the recording stops.
    const uint64_t bytes = static_cast<uint64_t>(count) * 4;
    if (dataBytes_ + bytes > kMaxDataBytes) return;
    WriteLittleEndian(file_, frames, 2 * static_cast<size_t>(count));  // the whole period at once
    dataBytes_ += bytes;
    if (++appends_ % 64 == 0) UpdateSizes();
  }

  void Close() {
    if (file_ == nullptr) return;
    UpdateSizes();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  void WriteHeader() {
    const std::array<uint8_t, 44> h = StereoWavHeader(rate_, static_cast<uint32_t>(dataBytes_));
    std::fwrite(h.data(), 1, h.size(), file_);
  }

  void UpdateSizes() {
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    std::fseek(file_, end, SEEK_SET);
    std::fflush(file_);
  }

  std::FILE* file_ = nullptr;
  int rate_ = 0;
  uint64_t dataBytes_ = 0;
  uint64_t appends_ = 0;
};

// Hands the sink's periods to a thread of its own that writes them to the
// file: a write can block for tens of milliseconds when the machine flushes
// its disk cache, and the sink's thread must keep its pace meanwhile.
// Thread: Push from the sink's thread only (lock-free, never waits); the file
// from the writer's thread only.
class RecordingQueue {
 public:
  explicit RecordingQueue(std::unique_ptr<WavWriter> writer)
      : writer_(std::move(writer)), frames_(static_cast<size_t>(kPeriods) * 2 * kSinkPeriodFrames) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RecordingQueue() {
    stop_.store(true);
    Wake();
    thread_.join();
    writer_->Close();
  }
  RecordingQueue(const RecordingQueue&) = delete;
  RecordingQueue& operator=(const RecordingQueue&) = delete;

  // Returns: false when the queue is full (the writer has fallen 3 s behind).
  bool Push(const int16_t* period) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kPeriods) return false;
    std::memcpy(Slot(head), period, sizeof(int16_t) * 2 * kSinkPeriodFrames);
    head_.store(head + 1, std::memory_order_release);
    Wake();
    return true;
  }
  // Waits (host time) for the writer to take a period. Not for a paced sink.
  void WaitForRoom() { WaitOnWord(written_, written_.load(), 10); }

 private:
  static constexpr uint32_t kPeriods = 1024;  // ~3 s at 44.1 kHz

  int16_t* Slot(uint32_t index) {
    return frames_.data() + static_cast<size_t>(index % kPeriods) * 2 * kSinkPeriodFrames;
  }

  void Wake() {
    signal_.fetch_add(1, std::memory_order_release);
    WakeWord(signal_);
  }

  void Run() {
    for (;;) {
      const uint32_t seen = signal_.load(std::memory_order_acquire);
      const bool stopping = stop_.load();
      uint32_t tail = tail_.load(std::memory_order_relaxed);
      const uint32_t head = head_.load(std::memory_order_acquire);
      for (; tail != head; ++tail) {
        writer_->Append(Slot(tail), kSinkPeriodFrames);
        tail_.store(tail + 1, std::memory_order_release);
        written_.fetch_add(1, std::memory_order_release);
        WakeWord(written_);
      }
      if (stopping) return;  // everything pushed before the stop is written
      WaitOnWord(signal_, seen, 100);
    }
  }

  std::unique_ptr<WavWriter> writer_;
  std::vector<int16_t> frames_;
  std::atomic<uint32_t> head_{0}, tail_{0};
  std::atomic<uint32_t> signal_{0}, written_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A sink with a thread of its own: renders one period at a time, paced by
// console time, or offline as fast as the streams are fed; optionally writes
// each period to a WAV file.
class ThreadSink final : public AudioSink {
 public:
  ThreadSink(int rate, FilePacing pacing) : rate_(rate), pacing_(pacing) {}
  ~ThreadSink() override { Stop(); }

  bool OpenFile(const std::string& path) {
    auto writer = std::make_unique<WavWriter>();
    name_ = kRecordingLog + path;
    if (!writer->Open(path, rate_)) return false;
    recording_ = std::make_unique<RecordingQueue>(std::move(writer));
    return true;
  }

  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return kSinkPeriodFrames; }

  bool Start(AudioRenderer* renderer) override {
    renderer_ = renderer;
    thread_ = std::thread([this] {
      EnterRealtimeScheduling(RealtimeRole::kMixer);  // it mixes: above the decks that feed it
      pacing_ == FilePacing::Offline ? RunOffline() : RunPaced();
    });
    return true;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    recording_.reset();  // written to its end and closed
    if (droppedPeriods_ > 0) {
      DebugLine(LogLevel::Error, "%s: %llu periods lost (the disk fell behind)", name_.c_str(),
                static_cast<unsigned long long>(droppedPeriods_));
    }
  }

 private:
  // Falling further behind than this (a stalled machine) restarts the pace
  // instead of rendering the backlog in a burst.
  static constexpr std::chrono::milliseconds kMaxLag{200};
  // Offline: how long (host time) a stream that ran short may keep the mix
  // waiting for its producer before the period is rendered with what there
  // is: a producer starved of CPU on a loaded machine must not leave a gap.
  static constexpr std::chrono::milliseconds kShortPatience{1000};
  // Paced, behind its pace: the longest one period waits for a short stream.
  static constexpr std::chrono::milliseconds kCatchUpPatience{20};
  static constexpr std::chrono::milliseconds kLagWorthSaying{5};

  void RenderOne() {
    renderer_->Render(period_, kSinkPeriodFrames);
    if (!recording_) return;
    // Offline there is no pace to keep: wait for the disk instead of losing audio.
    while (!recording_->Push(period_)) {
      if (pacing_ != FilePacing::Offline) {
        ++droppedPeriods_;
        return;
      }
      recording_->WaitForRoom();
    }
  }

  // A recording logs its start and every restart of the pace (audio_sink.h).
  void RunPaced() {
    Clock::time_point next = Clock::now();
    if (recording_) DebugLine(LogLevel::Notice, "%s%s%.3f ms", name_.c_str(), kRecordingStartLog, HostClockMs());
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      AwaitProducersWhileBehind(next);
      RenderOne();
      lock.lock();
      next += PeriodOnHostClock();
      const Clock::time_point now = Clock::now();
      longestLag_ = std::max(longestLag_, now - next);
      if (now - next > kMaxLag) {
        DebugLine(LogLevel::Notice, "%s%s%.1f%s%.3f ms (a busy machine); on from there", name_.c_str(),
                  kRecordingLagLog, std::chrono::duration<double, std::milli>(now - next).count(), kRecordingLagAtLog,
                  HostClockMs());
        next = now;
      }
      wake_.wait_until(lock, next, [this] { return stop_; });
    }
    // Said only when the machine held this thread longer than a couple of periods.
    if (longestLag_ >= kLagWorthSaying) {
      DebugLine(LogLevel::Notice, "%s: the longest lag behind the pace %.1f ms", name_.c_str(),
                std::chrono::duration<double, std::milli>(longestLag_).count());
    }
  }

  // This sink's own thread was held (the machine or its host stalled it) and
  // now renders the periods it owes in a burst, faster than any producer
  // paced by its queue can follow. A sound card's clock would not have
  // waited either, but then the whole machine was late, not the producer: a
  // short stream gets its producer's time here instead of a gap counted as
  // its underrun. The lag itself is reported at the stop.
  void AwaitProducersWhileBehind(Clock::time_point due) {
    const Clock::duration period = PeriodOnHostClock();
    const Clock::time_point start = Clock::now();
    while (Clock::now() - due > period && Clock::now() - start < kCatchUpPatience &&
           renderer_->PendingInput(kSinkPeriodFrames) == AudioRenderer::Input::Short) {
      renderer_->WaitForQueued(1);
    }
  }

  // One period of audio on the host clock (console time scaled).
  Clock::duration PeriodOnHostClock() const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(HostMsFor(1000.0 * kSinkPeriodFrames / rate_)));
  }

  void RunOffline() {
    Clock::time_point shortSince{};
    while (!Stopping()) {
      switch (renderer_->PendingInput(kSinkPeriodFrames)) {
        case AudioRenderer::Input::Ready:
          RenderOne();
          shortSince = {};
          break;
        case AudioRenderer::Input::Short: {
          const Clock::time_point now = Clock::now();
          if (shortSince == Clock::time_point{}) shortSince = now;
          if (now - shortSince >= kShortPatience) {
            RenderOne();
            shortSince = {};
          } else {
            renderer_->WaitForQueued(10);
          }
          break;
        }
        case AudioRenderer::Input::Idle:
          renderer_->WaitForQueued(10);
          shortSince = {};
          break;
      }
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stop_;
  }

  const int rate_;
  const FilePacing pacing_;
  std::string name_ = "audio: the null sink";  // for the log
  AudioRenderer* renderer_ = nullptr;
  std::unique_ptr<RecordingQueue> recording_;
  uint64_t droppedPeriods_ = 0;
  int16_t period_[2 * kSinkPeriodFrames];
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  Clock::duration longestLag_{};
  std::thread thread_;
};

}  // namespace

std::array<uint8_t, 44> StereoWavHeader(int rate, uint32_t dataBytes) {
  std::array<uint8_t, 44> h{};
  const auto put = [&h](int at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(h.data(), "RIFF", 4);
  put(4, 36 + dataBytes, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 2, 2);
  put(24, static_cast<uint32_t>(rate), 4);
  put(28, static_cast<uint32_t>(rate) * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  return h;
}

bool WriteStereoWav(const std::string& path, const int16_t* samples, size_t count, int rate) {
  if (count * 2 > 0xFFFFFFFFull - 36) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::array<uint8_t, 44> h = StereoWavHeader(rate, static_cast<uint32_t>(count * 2));
  const bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() && WriteLittleEndian(f, samples, count);
  return std::fclose(f) == 0 && ok;
}

std::unique_ptr<AudioSink> MakeNullSink(int rate) {
  return std::make_unique<ThreadSink>(rate, FilePacing::ConsoleTime);
}

std::unique_ptr<AudioSink> MakeFileSink(const std::string& path, int rate, FilePacing pacing) {
  auto sink = std::make_unique<ThreadSink>(rate, pacing);
  if (!sink->OpenFile(path)) return nullptr;
  return sink;
}

std::unique_ptr<AudioSink> MakeSinkFromOption(const std::string& choice, int rate, std::string* error) {
  std::unique_ptr<AudioSink> sink;
  if (choice == "null") return MakeNullSink(rate);
  if (choice.rfind("file:", 0) == 0) {
    const std::string path = choice.substr(5);
    sink = path.empty() ? nullptr : MakeFileSink(path, rate, FilePacing::ConsoleTime);
    if (sink == nullptr) *error = "cannot create the audio file '" + path + "'";
    return sink;
  }
  if (choice == "sdl" || choice.rfind("sdl:", 0) == 0) {
    const std::string name = choice.size() > 4 ? choice.substr(4) : std::string();
    sink = MakeSdlSink(name, rate);
    if (sink == nullptr) *error = name.empty() ? "no default sound device" : "no sound device '" + name + "'";
    return sink;
  }
  *error = "unknown audio sink '" + choice + "'";
  return nullptr;
}

}  // namespace platform
