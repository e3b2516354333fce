// How long the console's handlers hold the UI thread, against the time of
// one audio block (2048 bytes of 44.1 kHz stereo: 11.61 ms of real time), the
// bound every control, notice and paint must stay under. block_share < 1
// means a handler returns within one block; the goal is far below.
//
// The console runs whole: headless display, null outputs, a pseudo-terminal
// surface that takes every frame, two tracks playing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "app/console.h"
#include "app/window_proc.h"
#include "link/protocol.h"
#include "platform/audio_sink.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"

namespace {

constexpr double kBlockMs = 2048.0 / 4 * 1000 / 44100;  // 11.61 ms
constexpr int kRate = 44100;

// A console started on a fresh device root, its surface a pseudo-terminal
// whose master a thread keeps empty.
class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/tavrel-bench-XXXXXX";
    host_ = mkdtemp(pattern);
    std::filesystem::create_directories(host_ + "/NandFlash");
    std::filesystem::create_directories(host_ + "/Storage Card/Music");
    std::string error;
    platform::SetDeviceRoot(*platform::DeviceRoot::Open(host_, &error));
    for (const char* name : {"a", "b"}) WriteTone(host_ + "/Storage Card/Music/" + name + ".wav", 20);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    platform::HostOptions options;
    options.ports.push_back({2, ptsname(master_)});
    options.audioMain = options.audioMonitor = "null";
    platform::SetCurrentOptions(options);
    drain_ = std::thread([this] {
      char buffer[256];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master_, buffer, sizeof buffer) <= 0) return;
      }
    });
    platform::SetTimeScale(20);
    console.Init(&loop);
    platform::SetTimeScale(1);
    for (int side = 0; side < 2; ++side) {
      console.LoadTrack(side, Path(side));
      while (!console.engine->track(side)->decodeDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      console.OnSurfaceControl(side == 0 ? surface::BUTTON_A : surface::BUTTON_B, surface::kButtonPlayPause);
    }
  }
  ~Rig() {
    console.Shutdown();
    stop_ = true;
    drain_.join();
    close(master_);
    for (int id = 0; id < platform::kWaveDeviceCount; ++id) platform::SetWaveOutput(id, nullptr);
    std::filesystem::remove_all(host_);
  }
  const std::string& Host() const { return host_; }
  WideString Path(int side) const {
    return side == 0 ? u"\\Storage Card\\Music\\a.wav" : u"\\Storage Card\\Music\\b.wav";
  }
  // Delivers what the console's threads posted.
  void Pump() {
    loop.RunPending([this](const platform::Message& m) { RouteMessage(&console, loop, m); });
  }

  platform::MainLoop loop;
  Console console;

 private:
  static void WriteTone(const std::string& path, double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    const auto header = platform::StereoWavHeader(kRate, frames * 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (uint32_t f = 0; f < frames; ++f) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * f / kRate));
      const int16_t pair[2] = {v, v};
      out.write(reinterpret_cast<const char*>(pair), sizeof pair);
    }
  }
  std::string host_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// Wall time of the UI thread per call, as shares of a block: the mean and the longest.
struct HoldTime {
  double totalMs = 0, longestMs = 0;
  int64_t calls = 0;
  template <class F>
  void Measure(F&& handler) {
    const auto start = std::chrono::steady_clock::now();
    handler();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalMs += ms;
    longestMs = std::max(longestMs, ms);
    ++calls;
  }
  void Report(benchmark::State& state) const {
    state.counters["block_share"] = calls > 0 ? totalMs / static_cast<double>(calls) / kBlockMs : 0;
    state.counters["longest_block_share"] = longestMs / kBlockMs;
  }
};

// Knobs, faders, the wheel and the buttons that do not load or power off.
void BM_ControlMix(benchmark::State& state) {
  Rig rig;
  using namespace surface;
  const int32_t ids[] = {PITCH_A, EQ_LOW_B, GAIN_A, CHANNEL_B, CROSSFADER, FX_KNOB1_A, JOG_A, SAMPLE_VOLUME_B};
  const int32_t buttons[] = {kButtonHotCue1,      kButtonLoopIn,   kButtonLoopOut, kButtonKeyLock,   kButtonPitchOn,
                             kButtonEffectSelect, kButtonEffectOn, kButtonJogMode, kButtonAutoLoop4, kButtonReverse};
  std::mt19937 random(1);
  HoldTime hold;
  for (auto _ : state) {
    const bool button = random() % 2 == 0;
    const int32_t id = button ? (random() % 2 ? BUTTON_A : BUTTON_B) : ids[random() % std::size(ids)];
    const int32_t value = button ? buttons[random() % std::size(buttons)] : static_cast<int32_t>(random() % 64);
    hold.Measure([&] { rig.console.OnSurfaceControl(id, value); });
    state.PauseTiming();
    rig.Pump();
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_ControlMix)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Loading a track into a playing deck: the old deck stopped, the new one built, its lamps and tags.
void BM_LoadTrack(benchmark::State& state) {
  Rig rig;
  int side = 0;
  HoldTime hold;
  for (auto _ : state) {
    hold.Measure([&] { rig.console.LoadTrack(side, rig.Path(side)); });
    state.PauseTiming();
    rig.Pump();
    side = 1 - side;
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_LoadTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// An MP3 whose leading tag is 10 MB, most of it a 3000x3000 JPEG cover: its
// load must not hold the UI thread for the tag (a worker reads it) and taking
// the tags when they arrive is quick. Needs Debian's lame for the audio.
std::string TaggedMp3(const std::string& folder) {
  const std::string wav = folder + "/tagged-audio.wav", mp3 = folder + "/tagged-audio.mp3";
  {
    const auto frames = static_cast<uint32_t>(20 * kRate);
    const auto header = platform::StereoWavHeader(kRate, frames * 4);
    std::ofstream out(wav, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (uint32_t f = 0; f < frames; ++f) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 330 * f / kRate));
      const int16_t pair[2] = {v, v};
      out.write(reinterpret_cast<const char*>(pair), sizeof pair);
    }
  }
  if (std::system(("lame --silent -b 192 '" + wav + "' '" + mp3 + "'").c_str()) != 0) return {};
  // The cover: 3000x3000 of a gradient with noise, so it does not compress away.
  constexpr int kSide = 3000;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* jpeg = nullptr;
  unsigned long jpegBytes = 0;
  jpeg_mem_dest(&c, &jpeg, &jpegBytes);
  c.image_width = c.image_height = kSide;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(kSide * 3);
  std::mt19937 noise(7);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < kSide; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / kSide + noise() % 40);
      row[3 * x + 1] = static_cast<uint8_t>(c.next_scanline * 255 / kSide + noise() % 40);
      row[3 * x + 2] = static_cast<uint8_t>(noise() % 256);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string apic = std::string("\0image/jpeg\0\x03\0", 15) + std::string(reinterpret_cast<char*>(jpeg), jpegBytes);
  std::free(jpeg);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string body = "APIC" + be32(static_cast<uint32_t>(apic.size())) + std::string(2, '\0') + apic;
  body += "TIT2" + be32(9) + std::string(2, '\0') + std::string("\0Big Tag", 9);
  constexpr size_t kTagBytes = 10u << 20;
  if (body.size() < kTagBytes) body.resize(kTagBytes, '\0');  // padding, as taggers leave it
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body.size() >> shift) & 0x7F);
  const std::string path = folder + "/Storage Card/Music/tagged.mp3";
  std::ofstream out(path, std::ios::binary);
  out << tag << body << std::ifstream(mp3, std::ios::binary).rdbuf();
  return path;
}

void BM_LoadTaggedTrack(benchmark::State& state) {
  Rig rig;
  if (TaggedMp3(rig.Host()).empty()) {
    state.SkipWithError("lame is not installed");
    return;
  }
  const WideString path = u"\\Storage Card\\Music\\tagged.mp3";
  int side = 0;
  HoldTime hold, tags;
  for (auto _ : state) {
    hold.Measure([&] { rig.console.LoadTrack(side, path); });
    state.PauseTiming();
    // The tags arrive on the loop; their handling is the UI thread's part of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.console.half[side].title.text().View() != u"Big Tag" && std::chrono::steady_clock::now() < deadline) {
      rig.loop.RunPending([&](const platform::Message& m) {
        if (m.id == WM_TAGS_READY) {
          tags.Measure([&] { RouteMessage(&rig.console, rig.loop, m); });
        } else {
          RouteMessage(&rig.console, rig.loop, m);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    side = 1 - side;
    state.ResumeTiming();
  }
  hold.Report(state);
  state.counters["tags_longest_block_share"] = tags.longestMs / kBlockMs;
}
BENCHMARK(BM_LoadTaggedTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The 30 ms paint of the waveform screen with both decks playing.
void BM_PaintWaveformScreen(benchmark::State& state) {
  Rig rig;
  rig.console.SetScreen(kWaveformScreen);
  HoldTime hold;
  for (auto _ : state) {
    hold.Measure([&] { rig.console.Paint(); });
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the decks move on between paints
    state.ResumeTiming();
  }
  hold.Report(state);
}
BENCHMARK(BM_PaintWaveformScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
