// Track readiness after a load and the playback thread's cost, measured against
// the audio's own duration in the same run.
//
//   BM_EngineTrackReady: time from creating a track until it is ready (500 peaks,
//     2.9 s of audio decoded); counters: ready_ms, and x_realtime = audio made
//     ready / time taken.
//   BM_EngineLoadWhilePlaying: how long LoadDeckA keeps the UI thread over a
//     playing deck; counter blocks = that time in 2048-byte blocks (11.6 ms).
//   BM_EngineDeckPlayback: blocks played flat out into a device that completes at
//     once; counter x_realtime = audio played / time taken (how many decks' worth
//     of real time one core sustains), for plain play and for key lock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/files.h"
#include "platform/wave_device.h"
#include "tests/audio/instant_device.h"

namespace {

constexpr int kRate = 44100;

// A stereo 1 kHz WAV of `seconds` in a temporary device root, or that WAV
// encoded as a 128 kbit/s MP3; returns its path (empty when the encoder fails).
WideString MakeTrackFile(double seconds, bool mp3 = false) {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/tavrel-bench-XXXXXX";
    folder = mkdtemp(pattern);
    std::string error;
    platform::SetDeviceRoot(*platform::DeviceRoot::Open(folder, &error));
  }
  const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
  const std::string name = "t" + std::to_string(frames) + ".wav";
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  const uint32_t data = frames * 4;
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  std::vector<int16_t> pcm(2 * frames);
  for (uint32_t i = 0; i < frames; ++i) {
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * i / kRate));
  }
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  if (!mp3) return WideString::FromUtf8("\\" + name);
  const std::string encoded = name.substr(0, name.size() - 4) + ".mp3";
  const std::string command = "lame --quiet -b 128 '" + folder + "/" + name + "' '" + folder + "/" + encoded + "'";
  if (std::system(command.c_str()) != 0) return WideString();
  return WideString::FromUtf8("\\" + encoded);
}

// Arg 0: WAV, 1: MP3.
void BM_EngineTrackReady(benchmark::State& state) {
  const WideString path = MakeTrackFile(60, state.range(0) == 1);
  if (path.Empty()) {
    state.SkipWithError("lame could not encode the MP3 track");
    return;
  }
  auto buffer = std::make_unique<uint8_t[]>(AudioEngine::kPcmBufferBytes);
  PeakStore view;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Track track(nullptr, path, buffer.get(), AudioEngine::kPcmBufferBytes, &view, 0);
    track.StartDecoding();
    while (!track.ready()) std::this_thread::yield();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double readyAudioSeconds = (Track::kReadyPeaks + 2) / 2 * 512.0 / kRate;
  state.counters["ready_ms"] = 1000 * seconds / static_cast<double>(state.iterations());
  state.counters["x_realtime"] = readyAudioSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_EngineTrackReady)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

using fixtures::InstantDevice;

void BM_EngineDeckPlayback(benchmark::State& state) {
  const bool keyLock = state.range(0) != 0;
  auto main = std::make_shared<InstantDevice>();
  platform::SetWaveOutput(0, main);
  platform::SetWaveOutput(1, std::make_shared<InstantDevice>());
  const WideString path = MakeTrackFile(30);
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    engine.LoadDeckA(path);
    Deck& deck = *engine.deck(0);
    engine.track(0)->WaitUntilDecoded(-1);
    deck.SetEq(20, -10, 30);
    if (keyLock) {
      deck.SetPitchEnabled(true);
      deck.SetKeyLock(true);
      deck.SetPitch(6, false);
    }
    constexpr int kBlocks = 1000;  // 11.6 s of audio per iteration
    int pauses = 0;
    double seconds = 0;
    for (auto _ : state) {
      deck.SeekTo(0);
      const auto start = std::chrono::steady_clock::now();
      deck.PlaySteps(kBlocks);
      main->WaitPauses(++pauses, 600000);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double audio = kBlocks * 512.0 / kRate * static_cast<double>(state.iterations());
    state.counters["x_realtime"] = audio / seconds;
  }
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}
BENCHMARK(BM_EngineDeckPlayback)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineLoadWhilePlaying(benchmark::State& state) {
  platform::SetWaveOutput(0, std::make_shared<InstantDevice>());
  platform::SetWaveOutput(1, std::make_shared<InstantDevice>());
  const WideString paths[2] = {MakeTrackFile(20), MakeTrackFile(21)};
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    double seconds = 0;
    int i = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      engine.LoadDeckA(paths[i++ % 2]);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      engine.deck(0)->Play();
      state.PauseTiming();
      engine.track(0)->WaitUntilDecoded(-1);  // the next load stops a deck that plays, not one that decodes
      state.ResumeTiming();
    }
    const double blockSeconds = 512.0 / kRate;
    state.counters["blocks"] = seconds / static_cast<double>(state.iterations()) / blockSeconds;
  }
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}
BENCHMARK(BM_EngineLoadWhilePlaying)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
