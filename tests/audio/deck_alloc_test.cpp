// The playback threads allocate nothing per step and take no lock: every
// allocation in the process is counted while a deck plays hundreds of blocks
// through key lock, the equaliser and the echo into a device that allocates
// nothing either, and while a sample slot records that deck and another slot
// plays its loop; and every lock the real-time threads (a deck's and a slot's
// playback, platform/sync.h) take is counted, there and through a loop, a
// scratch and a track's end. A wait for a free buffer, the wheel or the rest
// after the end is on a futex word, not a lock, and is not counted.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/sync.h"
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
// ThreadSanitizer keeps its own books on every lock in the same way.
#if defined(__SANITIZE_THREAD__)
#define TAVREL_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVREL_COUNT_LOCKS 0
#endif
#endif
#ifndef TAVREL_COUNT_LOCKS
#define TAVREL_COUNT_LOCKS TAVREL_COUNT_ALLOCATIONS
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_realtimeAllocations{0};
std::atomic<long> g_realtimeLocks{0};

#if TAVREL_COUNT_ALLOCATIONS
void* Allocate(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (platform::IsRealtimeThread()) g_realtimeAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

}  // namespace

#if TAVREL_COUNT_LOCKS
// Every blocking lock of the process goes through these (std::mutex, the
// recursive lock, condition variables); the real ones are found once, before
// anything is counted.
namespace {
template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
using LockFn = int (*)(pthread_mutex_t*);
using TimedLockFn = int (*)(pthread_mutex_t*, const timespec*);
using RwLockFn = int (*)(pthread_rwlock_t*);
const LockFn g_realLock = Real<LockFn>("pthread_mutex_lock");
const TimedLockFn g_realTimedLock = Real<TimedLockFn>("pthread_mutex_timedlock");
const RwLockFn g_realReadLock = Real<RwLockFn>("pthread_rwlock_rdlock");
const RwLockFn g_realWriteLock = Real<RwLockFn>("pthread_rwlock_wrlock");
void CountLock() {
  if (g_counting.load(std::memory_order_relaxed) && platform::IsRealtimeThread())
    g_realtimeLocks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  CountLock();
  return g_realLock(m);
}
extern "C" int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  CountLock();
  return g_realTimedLock(m, t);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  CountLock();
  return g_realReadLock(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  CountLock();
  return g_realWriteLock(l);
}
#endif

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
    const uint32_t from = engine.track(0)->position();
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
    EXPECT_EQ(g_realtimeLocks.load(), 0) << "locks taken on the playback threads";
    // 300 blocks played; through the stretcher, at -7 %, fewer were read.
    EXPECT_GT(engine.track(0)->position(), from + 250u * 2048u);
    EXPECT_EQ(recorder.length(), engine.track(0)->position() - from);  // every block read
    EXPECT_TRUE(player.playing());
    player.StopPlayback();
    deck.SetRecorder(nullptr);
  }
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}

// What a DJ does besides playing: a loop, the filter, a scratch, a track's end
// with its notice to the UI loop, while a slot records and another plays.
TEST(DeckAllocations, LoopsScratchAndATracksEndTakeNoLockOnTheAudioThreads) {
  if (!TAVREL_COUNT_LOCKS) GTEST_SKIP() << "locks are not counted under a sanitizer";
  g_realtimeAllocations = 0;
  g_realtimeLocks = 0;
  // The measure first: a lock on a real-time thread is seen, one elsewhere is not.
  {
    std::mutex m;
    g_counting = true;
    { const std::lock_guard<std::mutex> plain(m); }
    std::thread([&] {
      const platform::RealtimeScope realtime;
      const std::lock_guard<std::mutex> counted(m);
    }).join();
    g_counting = false;
    ASSERT_EQ(g_realtimeLocks.exchange(0), 1);
  }
  fixtures::DeviceFolder root;
  auto main = std::make_shared<fixtures::InstantDevice>();
  platform::SetWaveOutput(0, main);
  platform::SetWaveOutput(1, std::make_shared<fixtures::InstantDevice>());
  platform::MainLoop loop;  // where the end of the track is told, never run here
  {
    AudioEngine engine(&loop, AudioEngine::kMixWithCue);
    ASSERT_EQ(engine.LoadDeckA(root.Wav(
                  "a.wav", 2, fixtures::kRate,
                  test_signal::Tone(700, fixtures::kRate, 2, test_signal::FramesIn(8, fixtures::kRate), 9000))),
              1);
    Deck& deck = *engine.deck(0);
    Track& track = *engine.track(0);
    ASSERT_TRUE(track.WaitUntilDecoded(fixtures::kWaitMs));
    engine.view(0).SetKnownTempo(120);
    track.effects().SetEffectOnAt(TrackEffects::kFilter, true);
    Sampler& recorder = engine.sampler(0);
    recorder.AttachSource(&deck);
    deck.SetRecorder(&recorder);
    recorder.StartRecording();
    // The deck pauses its outputs when the steps are played, and at the end.
    auto pausedAfter = [&](const std::function<void()>& start) {
      const uint32_t before = main->Pauses();
      start();
      return main->WaitPauses(static_cast<int>(before) + 1, fixtures::kWaitMs);
    };

    g_counting = true;
    // A quarter-beat loop of 125 ms, gone round about ten times.
    ASSERT_TRUE(deck.SeekTo(3000));
    deck.AutoLoop(0.25f);
    ASSERT_TRUE(deck.loopActive());
    ASSERT_TRUE(pausedAfter([&] { deck.PlaySteps(120); }));
    deck.LoopOut();
    // A scratch: the wheel touched, turned both ways, let go.
    deck.SetJogMode(kJogScratch);
    deck.JogTouch(true);
    for (int turn = 0; turn < 20; ++turn) {
      const uint32_t before = track.position();
      deck.Jog(turn % 4 < 2 ? 3 : -2);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fixtures::kWaitMs);
      while (track.position() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    deck.JogTouch(false);
    deck.SetJogMode(kJogBend);
    // The end of the track: its notice, the rest, the pause.
    ASSERT_TRUE(deck.SeekTo(7500));
    ASSERT_TRUE(pausedAfter([&] { deck.Play(); }));
    g_counting = false;

    EXPECT_EQ(g_realtimeAllocations.load(), 0) << "allocations on the playback threads";
    EXPECT_EQ(g_realtimeLocks.load(), 0) << "locks taken on the playback threads";
    // The measure covers every thread that fed the outputs: each is marked real-time.
    EXPECT_GT(main->Queued(), 100u);
    EXPECT_EQ(main->QueuedRealtime(), main->Queued());
    EXPECT_GT(recorder.length(), 100u * 2048u);
    EXPECT_EQ(track.position(), 0u);  // rewound at the end
    int ends = 0;
    loop.RunPending([&](const platform::Message& m) { ends += m.id == WM_DECK_NOTIFY && m.wParam == kDeckTrackEnd; });
    EXPECT_EQ(ends, 1);
    deck.SetRecorder(nullptr);
  }
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
}

}  // namespace
