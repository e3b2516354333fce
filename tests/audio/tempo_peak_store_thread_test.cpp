// The decoder thread fills the store while the UI thread draws and asks for beats.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/peak_store.h"
#include "tests/common/recording_poster.h"

namespace {

TEST(TempoPeakStoreThreads, ReadersSeeOnlyStoredValuesWhileTheDecoderFeeds) {
  PeakStore store;
  RecordingPoster poster;
  store.SetPoster(&poster);
  store.SetDeckIndex(1);
  constexpr uint32_t kValues = 6000;
  std::atomic<bool> fed{false};

  std::thread decoder([&] {
    for (uint32_t i = 0; i < kValues; i += 2) {
      const int16_t pair[2] = {static_cast<int16_t>(i % 86 == 0 ? 16000 : 1 + i % 7),
                               static_cast<int16_t>(1 + (i + 1) % 7)};
      store.AddPeaks(pair, 2);
    }
    store.SetDecodeDone();
    fed.store(true);
  });

  // Every stored value is non-zero, so a zero below the count would be a value read
  // before it was published.
  uint32_t seen = 0;
  while (!fed.load()) {
    const uint32_t count = store.peakCount();
    ASSERT_GE(count, seen);
    for (uint32_t i = seen; i < count; ++i) ASSERT_NE(store.values()[i], 0) << i;
    seen = count;
    (void)store.NextBeat(static_cast<int32_t>(count * 5));
    (void)store.bpm();
    (void)store.estimates();
  }
  decoder.join();
  EXPECT_EQ(store.peakCount(), kValues);
  EXPECT_TRUE(store.decodeDone());
  EXPECT_TRUE(store.analysisDone());
  EXPECT_EQ(store.bpm(), 120);
  EXPECT_EQ(poster.posts(), (std::vector<Posted>{{WM_TEMPO_READY, kTempoReadyCode, 1}}));
}

}  // namespace
