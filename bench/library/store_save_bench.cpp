// A background save of the track settings store beside a playing deck.
//
//   BM_DeckPlaybackDuringStoreSaves: a deck plays 1000 blocks flat out into a
//     device that completes at once, first with the store idle, then while a
//     thread saves a full store (2000 records of long paths) over and over, the
//     worst case of the auto-save. Counters: x_realtime_idle and
//     x_realtime_saving (audio played / time taken), ratio = saving / idle (1.0:
//     the save takes nothing from the deck), saves = files written meanwhile and
//     save_ms = the time of one save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>

#include "audio/audio_engine.h"
#include "library/track_settings_store.h"
#include "platform/files.h"
#include "tests/audio/instant_device.h"
#include "tests/streams/stream_files.h"

namespace {

using fixtures::InstantDevice;

constexpr int kRate = 44100;
constexpr int kBlocks = 1000;  // 11.6 s of audio per measurement

// A 30-second stereo sine in a fresh device root. Returns: its device path.
WideString MakeRootWithTrack() {
  char pattern[] = "/tmp/tavrel-store-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::string error;
  platform::SetDeviceRoot(*platform::DeviceRoot::Open(folder, &error));
  streams_test::Bytes pcm;
  for (int i = 0; i < 30 * kRate; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    streams_test::PutLe(pcm, static_cast<uint16_t>(s), 2);
    streams_test::PutLe(pcm, static_cast<uint16_t>(s), 2);
  }
  const streams_test::Bytes wav = streams_test::PcmWav(2, kRate, 16, pcm);
  FILE* f = std::fopen((folder + "/track.wav").c_str(), "wb");
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
  return WideString(u"\\track.wav");
}

void BM_DeckPlaybackDuringStoreSaves(benchmark::State& state) {
  auto main = std::make_shared<InstantDevice>();
  platform::SetWaveOutput(0, main);
  platform::SetWaveOutput(1, std::make_shared<InstantDevice>());
  const WideString path = MakeRootWithTrack();
  TrackSettingsStore store;
  const std::u16string padding(200, u'p');
  for (int i = 0; i < TrackSettingsStore::kMaxSavedRecords; ++i) {
    TrackSettings r;
    r.path = WideString::FromUtf8("\\Storage Card\\" + std::to_string(i)) + WideString(padding);
    r.bpm = 120;
    store.Add(r);
  }
  std::atomic<bool> saving{false}, quit{false};
  std::atomic<int> saves{0};
  std::atomic<double> saveSeconds{0};
  std::thread saver([&] {
    TrackSettings r;
    r.path = WideString::FromUtf8("\\Storage Card\\0") + WideString(padding);
    while (!quit.load()) {
      if (!saving.load()) {
        std::this_thread::yield();
        continue;
      }
      r.bpm = r.bpm == 120 ? 130 : 120;
      store.Update(r);
      const auto start = std::chrono::steady_clock::now();
      store.Save();
      saveSeconds = saveSeconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++saves;
    }
  });
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    engine.LoadDeckA(path);
    Deck& deck = *engine.deck(0);
    engine.track(0)->WaitUntilDecoded(-1);
    int pauses = 0, round = 0;
    double seconds[2] = {0, 0};
    for (auto _ : state) {
      // The two runs swap places each round, so neither gains from going second.
      for (int k = 0; k < 2; ++k) {
        const int withSaves = (k + round) % 2;
        saving = withSaves == 1;
        deck.SeekTo(0);
        const auto start = std::chrono::steady_clock::now();
        deck.PlaySteps(kBlocks);
        main->WaitPauses(++pauses, 600000);
        seconds[withSaves] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      saving = false;
      ++round;
    }
    const double audio = kBlocks * 512.0 / kRate * static_cast<double>(state.iterations());
    state.counters["x_realtime_idle"] = audio / seconds[0];
    state.counters["x_realtime_saving"] = audio / seconds[1];
    state.counters["ratio"] = seconds[0] / seconds[1];
    state.counters["saves"] = saves.load();
    state.counters["save_ms"] = saves.load() > 0 ? 1000 * saveSeconds.load() / saves.load() : 0;
  }
  quit = true;
  saver.join();
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}
BENCHMARK(BM_DeckPlaybackDuringStoreSaves)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
