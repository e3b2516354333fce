// The playback threads allocate nothing per step: every allocation in the
// process is counted while a deck plays hundreds of blocks through key lock,
// the equaliser and the echo into a device that allocates nothing either, and
// while a sample slot records that deck and another slot plays its loop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/clock.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/instant_device.h"
#include "tests/audio/tone.h"

// AddressSanitizer keeps its own books on every allocation; replacing the global
// operators under it mismatches them, so there the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TAVREL_COUNT_ALLOCATIONS
#define TAVREL_COUNT_ALLOCATIONS 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

#if TAVREL_COUNT_ALLOCATIONS
void* Allocate(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

}  // namespace

#if TAVREL_COUNT_ALLOCATIONS
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

TEST(DeckAllocations, PlayingAllocatesNothingPerStep) {
  if (!TAVREL_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  fixtures::DeviceFolder root;
  // Slot 1 holds a sample to loop: 4000 bytes of 16-bit stereo at 44.1 kHz.
  std::filesystem::create_directories(root.Host("NandFlash/samples"));
  {
    const uint8_t header[22] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 0, 0, 60, 0, 0, 0};
    std::vector<uint8_t> file(header, header + sizeof header);
    file.resize(sizeof header + 4000, 0x11);
    std::ofstream(root.Host("NandFlash/samples/SAMPLE1.sam"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  auto main = std::make_shared<fixtures::InstantDevice>();
  platform::SetWaveOutput(0, main);
  platform::SetWaveOutput(1, std::make_shared<fixtures::InstantDevice>());
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    ASSERT_EQ(engine.LoadDeckA(root.Wav(
                  "a.wav", 2, fixtures::kRate,
                  test_signal::Tone(700, fixtures::kRate, 2, test_signal::FramesIn(6, fixtures::kRate), 9000))),
              1);
    Deck& deck = *engine.deck(0);
    ASSERT_TRUE(engine.track(0)->WaitUntilDecoded(fixtures::kWaitMs));
    deck.SetEq(30, -40, 20);
    deck.SetCue(true);
    deck.SetPitchEnabled(true);
    deck.SetKeyLock(true);
    deck.SetPitch(-7, true);  // a ramp, re-applied each step
    engine.track(0)->effects().SetParamA(TrackEffects::kEcho, 50);
    engine.track(0)->effects().SetEffectOnAt(TrackEffects::kEcho, true);
    engine.track(0)->effects().SetEffectOnAt(TrackEffects::kFlanger, true);
    ASSERT_TRUE(deck.SeekTo(2000));  // the echo's taps all exist from here
    Sampler& recorder = engine.sampler(0);
    recorder.AttachSource(&deck);
    deck.SetRecorder(&recorder);
    recorder.StartRecording();
    Sampler& player = engine.sampler(1);
    ASSERT_EQ(player.length(), 4000u);
    ASSERT_TRUE(player.StartPlayback());

    g_counting = true;
    deck.PlaySteps(300);
    const bool paused = main->WaitPauses(1, fixtures::kWaitMs);
    g_counting = false;
    ASSERT_TRUE(paused);
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(engine.track(0)->position(), 300u * 2048u);
    EXPECT_EQ(recorder.length(), 300u * 2048u);
    EXPECT_TRUE(player.playing());
    player.StopPlayback();
    deck.SetRecorder(nullptr);
  }
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}

}  // namespace
