// The system's sound device through SDL2 audio. SDL's callback thread is the
// mixer thread: it renders straight into SDL's buffer.
#include <SDL.h>

#include <atomic>

#include "platform/audio_sink.h"
#include "platform/debug_log.h"

namespace platform {
namespace {

// 256 frames: 5.3 ms at 48 kHz, the mixer's share of the latency budget.
constexpr Uint16 kSdlPeriodFrames = 256;

class SdlSink final : public AudioSink {
 public:
  ~SdlSink() override {
    Stop();
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(const std::string& name, int rate) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      DebugLine(LogLevel::Debug, "audio: SDL audio unavailable: %s", SDL_GetError());
      return false;
    }
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kSdlPeriodFrames;
    want.callback = &SdlSink::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The device may keep its own rate; the mixer resamples to it.
    device_ = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) {
      DebugLine(LogLevel::Debug, "audio: cannot open '%s': %s", name.c_str(), SDL_GetError());
      return false;
    }
    rate_ = have.freq;
    period_ = have.samples;
    return true;
  }

  int Rate() const override { return rate_; }
  int PeriodFrames() const override { return period_; }

  bool Start(AudioRenderer* renderer) override {
    renderer_.store(renderer, std::memory_order_release);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Stop() override {
    if (device_ == 0) return;
    SDL_PauseAudioDevice(device_, 1);
    SDL_LockAudioDevice(device_);  // waits for a running callback to finish
    renderer_.store(nullptr, std::memory_order_release);
    SDL_UnlockAudioDevice(device_);
  }

 private:
  static void Callback(void* self, Uint8* stream, int len) {
    auto* sink = static_cast<SdlSink*>(self);
    AudioRenderer* renderer = sink->renderer_.load(std::memory_order_acquire);
    if (renderer == nullptr) {
      SDL_memset(stream, 0, static_cast<size_t>(len));
      return;
    }
    renderer->Render(reinterpret_cast<int16_t*>(stream), len / 4);
  }

  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  int rate_ = 0;
  int period_ = kSdlPeriodFrames;
  std::atomic<AudioRenderer*> renderer_{nullptr};
};

}  // namespace

std::unique_ptr<AudioSink> MakeSdlSink(const std::string& deviceName, int rate) {
  auto sink = std::make_unique<SdlSink>();
  if (!sink->Open(deviceName, rate)) return nullptr;
  return sink;
}

}  // namespace platform
