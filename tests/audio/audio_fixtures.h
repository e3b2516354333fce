// Small fixtures for the engine tests: generated WAV files under a temporary
// device root, a wave device that records what a deck queues and completes it at once.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/wide_string.h"
#include "platform/files.h"
#include "platform/wave_device.h"
#include "tests/audio/buffer_completer.h"
#include "tests/common/recording_poster.h"

namespace fixtures {

constexpr int kRate = 44100;
constexpr int kWaitMs = 20000;  // a generous bound for conditions; tests wait far less

// Writes a PCM WAV file: `samples` are interleaved 16-bit values, written with
// `bits` (8, 16 or 24) per sample.
inline void WriteWav(const std::string& hostPath, int channels, int rate, const std::vector<int16_t>& samples,
                     int bits = 16) {
  const uint32_t width = static_cast<uint32_t>(bits) / 8;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size()) * width;
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  auto put = [&h](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, 36 + dataBytes, 4);
  put(22, static_cast<uint32_t>(channels), 2);
  put(24, static_cast<uint32_t>(rate), 4);
  put(28, static_cast<uint32_t>(rate) * channels * width, 4);
  put(32, static_cast<uint32_t>(channels) * width, 2);
  put(34, static_cast<uint32_t>(bits), 2);
  h[36] = 'd';
  h[37] = 'a';
  h[38] = 't';
  h[39] = 'a';
  put(40, dataBytes, 4);
  std::vector<uint8_t> f(h, h + 44);
  f.reserve(44 + dataBytes);
  for (int16_t s : samples) {
    if (bits == 8) f.push_back(static_cast<uint8_t>((s >> 8) + 128));
    if (bits == 24) f.push_back(0x00);
    if (bits >= 16) {
      f.push_back(static_cast<uint8_t>(s & 0xFF));
      f.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  FILE* out = std::fopen(hostPath.c_str(), "wb");
  ASSERT_NE(out, nullptr) << hostPath;
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
}

// Stereo frames counting up: left = frame number, right = its negation (mod 2^15),
// so that every frame of the first 32767 is recognisable.
inline std::vector<int16_t> Ramp(size_t frames) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<int16_t>(i % 32768);
    s[2 * i + 1] = static_cast<int16_t>(-static_cast<int32_t>(i % 32768));
  }
  return s;
}

// A temporary folder made the device root; device paths are "\\name".
class DeviceFolder {
 public:
  DeviceFolder() {
    char pattern[] = "/tmp/tavrel-engine-XXXXXX";
    host_ = mkdtemp(pattern);
    std::string error;
    auto root = platform::DeviceRoot::Open(host_, &error);
    EXPECT_TRUE(root.has_value()) << error;
    if (root) platform::SetDeviceRoot(*root);
  }
  ~DeviceFolder() { std::filesystem::remove_all(host_); }
  std::string Host(const std::string& relative) const { return host_ + "/" + relative; }
  // Writes a WAV at `relative` (folders are created) and returns its device path.
  WideString Wav(const std::string& relative, int channels, int rate, const std::vector<int16_t>& samples,
                 int bits = 16) const {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    WriteWav(Host(relative), channels, rate, samples, bits);
    std::string device = "\\" + relative;
    for (char& c : device)
      if (c == '/') c = '\\';
    return WideString::FromUtf8(device);
  }

 private:
  std::string host_;
};

// A wave device whose streams record everything and complete each buffer at once
// on a thread of their own, so a deck runs as fast as it can produce.
class RecordingDevice : public platform::WaveOutput, public std::enable_shared_from_this<RecordingDevice> {
 public:
  struct Record {
    std::vector<uint8_t> pcm;  // every queued byte, in order
    int queued = 0, pauses = 0, restarts = 0, resets = 0;
    uint32_t volume = 0xFFFFFFFF;
    uint32_t rateQ16 = 0x10000;
    bool paused = false;
  };

  // When false, queued buffers complete only when the stream is reset or closed:
  // a device that has stalled.
  explicit RecordingDevice(bool completes = true) : completes_(completes) {}

  std::unique_ptr<platform::WaveStream> OpenStream(const platform::PcmFormat&, int, platform::BufferDoneFn done,
                                                   void* context) override {
    return std::make_unique<Stream>(*this, done, context);
  }
  int DeviceRate() const override { return kRate; }

  Record Snapshot() {
    std::lock_guard<std::mutex> hold(mutex_);
    return record_;
  }
  // Waits until `ready` holds for the record. Returns: whether it did.
  bool WaitUntil(const std::function<bool(const Record&)>& ready) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return ready(record_); });
  }

 private:
  class Stream : public platform::WaveStream {
   public:
    Stream(RecordingDevice& device, platform::BufferDoneFn done, void* context)
        : device_(device), completer_(done, context, device.completes_) {}
    bool Queue(const uint8_t* data, uint32_t bytes) override {
      device_.Change([&](Record& r) {
        r.pcm.insert(r.pcm.end(), data, data + bytes);
        ++r.queued;
      });
      completer_.Add(data);
      return true;
    }
    bool Pause() override {
      device_.Change([](Record& r) {
        ++r.pauses;
        r.paused = true;
      });
      return true;
    }
    bool Restart() override {
      device_.Change([](Record& r) {
        ++r.restarts;
        r.paused = false;
      });
      return true;
    }
    void Reset() override {
      device_.Change([](Record& r) { ++r.resets; });
      completer_.Flush();
    }
    void SetVolume(uint32_t word) override {
      device_.Change([&](Record& r) { r.volume = word; });
    }
    void SetRate(uint32_t rateQ16) override {
      device_.Change([&](Record& r) { r.rateQ16 = rateQ16; });
    }

   private:
    RecordingDevice& device_;
    BufferCompleter completer_;
  };

  template <class F>
  void Change(F f) {
    std::lock_guard<std::mutex> hold(mutex_);
    f(record_);
    changed_.notify_all();
  }

  const bool completes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Record record_;
};

// Installs recording devices 0 (main) and 1 (monitor) for one test.
struct RecordingOutputs {
  RecordingOutputs() {
    platform::SetWaveOutput(0, main);
    platform::SetWaveOutput(1, monitor);
  }
  ~RecordingOutputs() {
    platform::SetWaveOutput(0, nullptr);
    platform::SetWaveOutput(1, nullptr);
  }
  std::shared_ptr<RecordingDevice> main = std::make_shared<RecordingDevice>();
  std::shared_ptr<RecordingDevice> monitor = std::make_shared<RecordingDevice>();
};

}  // namespace fixtures
