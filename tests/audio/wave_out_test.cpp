/*
 * Drives WaveOut against a fake device registered as device 0 and checks what reaches the stream:
 * whole buffers queued, volume words, fixed-point rates, and counts of pauses, restarts and
 * resets. Written bytes go from a producer thread into the fake's pending list, and stay there
 * until a test calls Complete, which hands them back through the callback given at open. So a test
 * decides exactly when a buffer becomes free, and can tell a blocked Write from a finished one by
 * a timed wait on its future. The fake's mutex guards the lists that producer, completion and test
 * threads share.
 */
#include "audio/wave_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A wave device that records what the stream asks of it; the test completes
// buffers (on a thread of its own, as a device would).
class FakeOutput : public platform::WaveOutput {
 public:
  // Holds a bare pointer to its FakeOutput, so the fake must outlive every stream it opens.
  struct Stream : platform::WaveStream {
    FakeOutput* out;
    bool Queue(const uint8_t* data, uint32_t bytes) override {
      std::lock_guard<std::mutex> guard(out->mutex);
      // Refusal comes before any recording, so a refused buffer shows up neither in the sizes nor
      // among the buffers to complete.
      if (out->refuseQueue) return false;
      out->queuedSizes.push_back(bytes);
      out->pending.push_back(data);
      return true;
    }
    // The comma operator counts the call before answering, so attempts the platform turns down are
    // counted too.
    bool Pause() override { return ++out->pauses, out->platformSucceeds; }
    bool Restart() override { return ++out->restarts, out->platformSucceeds; }
    void Reset() override {
      ++out->resets;
      // A reset hands back everything still queued before it returns. The mutex must not be held
      // here, as Pending and Complete each take it.
      out->Complete(out->Pending());
    }
    void SetVolume(uint32_t word) override {
      std::lock_guard<std::mutex> guard(out->mutex);
      out->volumes.push_back(word);
    }
    void SetRate(uint32_t rateQ16) override { out->rates.push_back(rateQ16); }
  };

  std::unique_ptr<platform::WaveStream> OpenStream(const platform::PcmFormat& f, int, platform::BufferDoneFn fn,
                                                   void* ctx) override {
    if (refuse) return nullptr;
    format = f;
    done = fn;
    context = ctx;
    auto s = std::make_unique<Stream>();
    s->out = this;
    return s;
  }
  int DeviceRate() const override { return 44100; }

  size_t Pending() {
    std::lock_guard<std::mutex> guard(mutex);
    return pending.size();
  }
  size_t QueuedCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return queuedSizes.size();
  }
  uint32_t LastVolume() {
    std::lock_guard<std::mutex> guard(mutex);
    // 0xDEAD stands for "no volume sent yet", which keeps that case apart from 0, the muted level.
    return volumes.empty() ? 0xDEADu : volumes.back();
  }
  // Reports the oldest `n` queued buffers from a device-side thread.
  void Complete(size_t n) {
    // Joined before Complete returns, so a test can check the effects at once. Buffers go back
    // oldest first, and `n` must not exceed Pending(), since front() needs a non-empty list.
    std::thread([this, n] {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* data;
        {
          std::lock_guard<std::mutex> guard(mutex);
          data = pending.front();
          pending.erase(pending.begin());
        }
        // Called with the mutex released: a completion can lead to SetVolume on the stream, which
        // locks the same non-recursive mutex.
        done(context, data);
      }
    }).join();
  }

  bool refuse = false;
  bool refuseQueue = false;  // under mutex
  bool platformSucceeds = true;
  platform::PcmFormat format;
  platform::BufferDoneFn done = nullptr;
  void* context = nullptr;
  std::mutex mutex;
  // Grows with each accepted buffer and is not shortened by completions, unlike `pending`.
  std::vector<uint32_t> queuedSizes;
  std::vector<const uint8_t*> pending;
  std::vector<uint32_t> volumes;
  std::vector<uint32_t> rates;
  int pauses = 0, restarts = 0, resets = 0;
};

class WaveOutTest : public testing::Test {
 protected:
  void SetUp() override { platform::SetWaveOutput(0, fake_); }
  void TearDown() override {
    // Runs after every test, so Close has to cope with a stream that never opened or is already
    // closed.
    out_.Close();
    platform::SetWaveOutput(0, nullptr);
  }
  bool Open(int32_t buffers) { return out_.Open(0, MakePcmFormat(2, 44100, 16), buffers, 2048); }
  // Runs Write on a producer thread; the future is ready when it returned.
  std::future<void> WriteAsync(uint32_t bytes) {
    // Replaces the bytes an earlier Write may be reading, so that Write must have returned first.
    // Keep the returned future as well: the destructor of a std::async future waits for its
    // thread.
    data_.assign(bytes, 0x5A);
    return std::async(std::launch::async, [this, bytes] { out_.Write(data_.data(), bytes); });
  }

  // Declared before `out_`, hence destroyed after it.
  std::shared_ptr<FakeOutput> fake_ = std::make_shared<FakeOutput>();
  WaveOut out_;
  std::vector<uint8_t> data_;
};

TEST_F(WaveOutTest, OpensTheStreamWithTheRecordsFormat) {
  ASSERT_TRUE(out_.Open(0, MakePcmFormat(1, 22050, 16), 16, 2048));
  EXPECT_EQ(fake_->format.channels, 1);
  EXPECT_EQ(fake_->format.sampleRate, 22050);
  EXPECT_EQ(fake_->format.bitsPerSample, 16);
}

TEST_F(WaveOutTest, HoldsATailBackAndQueuesOnlyWholeBuffers) {
  ASSERT_TRUE(Open(2));
  WriteAsync(3000).get();
  ASSERT_EQ(fake_->queuedSizes, std::vector<uint32_t>{2048});
  // The 952 bytes held back own the second buffer: 1096 more fill it without
  // waiting for a free one (with two buffers there is none to wait for).
  std::future<void> second = WriteAsync(1096);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "Write waited on a buffer it already owned";
  EXPECT_EQ(fake_->queuedSizes, (std::vector<uint32_t>{2048, 2048}));
}

TEST_F(WaveOutTest, ZeroBytesChangeNothing) {
  ASSERT_TRUE(Open(1));
  out_.Write(data_.data(), 0);
  out_.FlushPartial();
  EXPECT_EQ(fake_->QueuedCount(), 0u);
}

TEST_F(WaveOutTest, WriteBlocksWhileEveryBufferIsQueued) {
  ASSERT_TRUE(Open(2));
  // 4096 bytes fill both 2048-byte buffers, so the next Write has none to claim until one
  // completes.
  WriteAsync(4096).get();
  std::future<void> blocked = WriteAsync(2048);
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  fake_->Complete(1);
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fake_->QueuedCount(), 3u);
}

TEST_F(WaveOutTest, ABufferTheDeviceRefusesIsHandedBackNotWaitedFor) {
  ASSERT_TRUE(Open(2));
  {
    std::lock_guard<std::mutex> guard(fake_->mutex);
    fake_->refuseQueue = true;
  }
  // Refused buffers are never reported done; waiting for them would stall the
  // producer for ever once the ring had gone round.
  std::future<void> writes = WriteAsync(2048 * 8);
  ASSERT_EQ(writes.wait_for(5s), std::future_status::ready) << "Write waited for buffers the device refused";
  EXPECT_EQ(fake_->QueuedCount(), 0u);
}

TEST_F(WaveOutTest, FlushPartialQueuesTheWholeBufferBeingFilled) {
  ASSERT_TRUE(Open(4));
  WriteAsync(100).get();
  out_.FlushPartial();
  out_.FlushPartial();  // nothing claimed any more
  EXPECT_EQ(fake_->queuedSizes, std::vector<uint32_t>{2048});
}

TEST_F(WaveOutTest, PlaybackRateIsFixedPointWithTheFractionScaledBy65535) {
  ASSERT_TRUE(Open(1));
  // The whole part sits in the upper 16 bits and the fraction is truncated: 0.5 * 65535 = 32767.5
  // gives 0x7FFF, and 1.5 gives 0x10000 + 0x7FFF = 0x17FFF. Negative rates and NaN become 0.
  const struct {
    float rate;
    uint32_t fixed;
  } cases[] = {{1.0f, 0x00010000},
               {0.5f, 0x00007FFF},
               {1.5f, 0x00017FFF},
               {2.0f, 0x00020000},
               {0.0f, 0},
               {-1.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    out_.SetPlaybackRate(c.rate);
    EXPECT_EQ(fake_->rates.back(), c.fixed) << c.rate;
  }
}

TEST_F(WaveOutTest, BelievesItselfPausedAfterOpening) {
  ASSERT_TRUE(Open(1));
  // Succeeds without reaching the device, as does the second Restart below; only a change of
  // believed state is passed on.
  EXPECT_TRUE(out_.Pause());
  EXPECT_EQ(fake_->pauses, 0);
  EXPECT_TRUE(out_.Restart());
  EXPECT_TRUE(out_.Restart());
  EXPECT_EQ(fake_->restarts, 1);
  EXPECT_TRUE(out_.Pause());
  EXPECT_EQ(fake_->pauses, 1);
}

TEST_F(WaveOutTest, ARefusedPauseLeavesTheBeliefUnchanged) {
  ASSERT_TRUE(Open(1));
  ASSERT_TRUE(out_.Restart());
  fake_->platformSucceeds = false;
  EXPECT_FALSE(out_.Pause());
  EXPECT_FALSE(out_.Pause());  // still believed playing: asks the device again
  EXPECT_EQ(fake_->pauses, 2);
  fake_->platformSucceeds = true;
  EXPECT_TRUE(out_.Pause());
  fake_->platformSucceeds = false;
  EXPECT_FALSE(out_.Restart());
  EXPECT_EQ(fake_->restarts, 2);
}

TEST_F(WaveOutTest, VolumeIsReappliedWhenTheRingHasCompletedOnce) {
  ASSERT_TRUE(Open(2));
  WriteAsync(4096).get();
  fake_->Complete(1);
  // Neither opening nor the first of two completions sends a volume; the second completion closes
  // the round and sends full volume, the level when none was set.
  EXPECT_TRUE(fake_->volumes.empty());
  fake_->Complete(1);
  EXPECT_EQ(fake_->LastVolume(), 0xFFFFFFFFu);
}

TEST_F(WaveOutTest, MutedResetStaysSilentForEightCompletionsThenRestores) {
  // With sixteen buffers the ring does not go round within the eight completions, so the restored
  // volume comes from the mute ending.
  ASSERT_TRUE(Open(16));
  out_.SetVolume(0x30003000);
  WriteAsync(3 * 2048).get();
  out_.Reset(true);  // returns 3 buffers: 5 completions to go
  EXPECT_EQ(fake_->LastVolume(), 0u);
  WriteAsync(5 * 2048).get();
  fake_->Complete(4);
  EXPECT_EQ(fake_->LastVolume(), 0u);
  fake_->Complete(1);
  EXPECT_EQ(fake_->LastVolume(), 0x30003000u);
}

TEST_F(WaveOutTest, SetVolumeDuringTheMuteUnmutesAtOnce) {
  ASSERT_TRUE(Open(16));
  out_.Reset(true);
  EXPECT_EQ(fake_->LastVolume(), 0u);
  out_.SetVolume(0x10001000);
  EXPECT_EQ(fake_->LastVolume(), 0x10001000u);
}

TEST_F(WaveOutTest, CloseReleasesAProducerBlockedInWrite) {
  ASSERT_TRUE(Open(1));
  WriteAsync(2048).get();
  std::future<void> blocked = WriteAsync(2048);
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  out_.Close();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(out_.IsOpen());
  out_.Write(data_.data(), 2048);  // after close: harmless
  // Still 1: the data of the released Write was dropped, not queued.
  EXPECT_EQ(fake_->QueuedCount(), 1u);
}

TEST_F(WaveOutTest, AStreamWhoseDeviceFailedDoesNothing) {
  fake_->refuse = true;
  EXPECT_FALSE(Open(4));
  out_.Write(data_.data(), 0);
  WriteAsync(10000).get();
  out_.FlushPartial();
  out_.Reset(true);
  out_.SetPlaybackRate(2.0f);
  out_.SetVolume(5);
  // With no device behind the stream, Pause and Restart still report success, while the counters
  // below stay at 0.
  EXPECT_TRUE(out_.Pause());
  EXPECT_TRUE(out_.Restart());
  EXPECT_EQ(fake_->QueuedCount(), 0u);
  EXPECT_TRUE(fake_->rates.empty());
  EXPECT_TRUE(fake_->volumes.empty());
  EXPECT_EQ(fake_->pauses + fake_->restarts + fake_->resets, 0);
}

TEST_F(WaveOutTest, RefusesNonsenseSizesAndUnknownDevices) {
  EXPECT_FALSE(out_.Open(0, MakePcmFormat(2, 44100, 16), 0, 2048));
  EXPECT_FALSE(out_.Open(0, MakePcmFormat(2, 44100, 16), 4, 0));
  // No output is registered under 7, so the open fails although format and sizes are valid.
  EXPECT_FALSE(out_.Open(7, MakePcmFormat(2, 44100, 16), 4, 2048));
}

}  // namespace
