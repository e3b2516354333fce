/*
 * Plays streams through the mixer device and checks the mixed samples, the buffer reports and the
 * underrun count. In the WaveDeviceTest cases no audio hardware or clock is involved: StepSink
 * hands the device's renderer to the fixture, and each Render call in Mix moves time on by one
 * period of 256 frames. Queued buffers come back through Reports::Done on another thread, so tests
 * wait for them with WaitFor before comparing. The WaveDeviceOptions tests build sinks and outputs
 * from option strings instead.
 */
#include "platform/wave_device.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::AudioRenderer;
using platform::AudioSink;
using platform::PcmFormat;
using platform::WaveOutput;
using platform::WaveStream;

// A sink the test drives: each Render call is one mixed period.
class StepSink : public AudioSink {
 public:
  // Takes the address of the test's pointer, because the renderer is only known once the device
  // calls Start. Until then the pointer stays null and Mix must not be called.
  explicit StepSink(AudioRenderer** renderer) : renderer_(renderer) {}
  int Rate() const override { return 44100; }
  // The frame numbers in the tests below are worked out from this period length.
  int PeriodFrames() const override { return 256; }
  bool Start(AudioRenderer* renderer) override {
    *renderer_ = renderer;
    return true;
  }
  void Stop() override {}

 private:
  AudioRenderer** renderer_;
};

// Collects completion reports: which buffer, on which thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<const uint8_t*> buffers;
  std::vector<std::thread::id> threads;

  // A static function, so that it fits the stream's plain callback; `self` is the Reports given to
  // OpenStream. The data pointer is kept only to identify the buffer and is never read. Both lists
  // grow under one lock, so whoever sees N buffers also finds N thread ids.
  static void Done(void* self, const uint8_t* data) {
    auto* r = static_cast<Reports*>(self);
    std::lock_guard<std::mutex> guard(r->mutex);
    r->buffers.push_back(data);
    r->threads.push_back(std::this_thread::get_id());
    r->cv.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can read it while reports still arrive.
  // After 10 seconds it records a failure and returns what it has, which is why callers that index
  // the result check its size first.
  std::vector<const uint8_t*> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return buffers.size() >= count; }));
    return buffers;
  }
  // Does not wait, so it suits only a moment when the reports must already have arrived.
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return buffers.size();
  }
};

// Streams are locals of the test bodies, so they close before the fixture's buffers and reports
// are destroyed. That order matters, because closing a stream still reports its buffers.
class WaveDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    device_ = platform::MakeMixerDevice(std::make_unique<StepSink>(&renderer_));
    ASSERT_NE(device_, nullptr);
  }
  // Queues `count` buffers of `frames` stereo frames of a constant value.
  void QueueConstant(WaveStream& s, int count, int frames, int16_t value) {
    for (int i = 0; i < count; ++i) {
      // When the outer vector grows, it moves the inner ones and their sample storage stays where
      // it is, so pointers queued earlier remain valid.
      data_.emplace_back(2 * frames, value);
      ASSERT_TRUE(s.Queue(reinterpret_cast<const uint8_t*>(data_.back().data()), frames * 4));
    }
  }
  std::vector<int16_t> Mix(int periods) {
    std::vector<int16_t> out(2 * 256 * periods);
    // Each call fills the next 512 samples of the result, so frame f of the whole run is found at
    // out[2 * f].
    for (int p = 0; p < periods; ++p) renderer_->Render(&out[2 * 256 * p], 256);
    return out;
  }
  const uint8_t* BufferAt(size_t i) { return reinterpret_cast<const uint8_t*>(data_[i].data()); }

  AudioRenderer* renderer_ = nullptr;
  std::shared_ptr<WaveOutput> device_;
  std::vector<std::vector<int16_t>> data_ = std::vector<std::vector<int16_t>>();
  Reports reports_;
};

TEST_F(WaveDeviceTest, RefusesFormatsItCannotPlay) {
  const PcmFormat bad[] = {{0, 44100, 16}, {3, 44100, 16}, {6, 44100, 16}, {2, 0, 16}, {2, 44100, 8}, {2, 44100, 24}};
  for (const PcmFormat& f : bad) {
    EXPECT_EQ(device_->OpenStream(f, 4, &Reports::Done, &reports_), nullptr)
        << f.channels << " ch " << f.sampleRate << " Hz " << f.bitsPerSample << " bits";
  }
  // Mono and a rate other than the device's are accepted, since the mixer converts both. Only
  // 16-bit samples in one or two channels pass.
  EXPECT_NE(device_->OpenStream({1, 22050, 16}, 4, &Reports::Done, &reports_), nullptr);
}

TEST_F(WaveDeviceTest, ReportsEveryBufferOnceInOrderOnTheDevicesThread) {
  auto s = device_->OpenStream({2, 44100, 16}, 8, &Reports::Done, &reports_);
  QueueConstant(*s, 8, 100, 1000);  // 800 frames: a little over three periods
  const std::vector<int16_t> out = Mix(4);
  const std::vector<const uint8_t*> done = reports_.WaitFor(8);
  ASSERT_EQ(done.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(done[i], BufferAt(i));
  for (std::thread::id t : reports_.threads) EXPECT_NE(t, std::this_thread::get_id());
  // Frame 799 is the last of the 8 x 100 queued; from frame 800 on the fourth period is filled
  // with silence.
  EXPECT_EQ(out[2 * 799], 1000);
  EXPECT_EQ(out[2 * 800], 0);
}

TEST_F(WaveDeviceTest, RefusesMoreThanMaxQueuedBuffersInFlight) {
  auto s = device_->OpenStream({2, 44100, 16}, 2, &Reports::Done, &reports_);
  QueueConstant(*s, 2, 64, 1);
  const int16_t more[4] = {};
  EXPECT_FALSE(s->Queue(reinterpret_cast<const uint8_t*>(more), sizeof more));
  Mix(1);
  // Both 64-frame buffers fit into the one mixed period. Waiting for their reports makes sure the
  // two places are free before the next Queue.
  reports_.WaitFor(2);
  EXPECT_TRUE(s->Queue(reinterpret_cast<const uint8_t*>(more), sizeof more));
}

TEST_F(WaveDeviceTest, ResetReturnsEveryQueuedBufferAndSilencesTheStream) {
  auto s = device_->OpenStream({2, 44100, 16}, 6, &Reports::Done, &reports_);
  QueueConstant(*s, 6, 200, 500);
  Mix(1);  // 256 frames: the first buffer and part of the second
  s->Reset();
  const std::vector<const uint8_t*> done = reports_.WaitFor(6);
  ASSERT_EQ(done.size(), 6u);
  // The half-played second buffer and the four untouched ones come back like the finished one, in
  // the order they were queued.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(done[i], BufferAt(i));
  for (int16_t v : Mix(2)) ASSERT_EQ(v, 0);
}

TEST_F(WaveDeviceTest, PauseHoldsThePositionAndRestartPlaysOn) {
  auto s = device_->OpenStream({2, 44100, 16}, 4, &Reports::Done, &reports_);
  QueueConstant(*s, 1, 256, 111);
  QueueConstant(*s, 1, 256, 222);
  EXPECT_EQ(Mix(1)[0], 111);
  EXPECT_TRUE(s->Pause());
  for (int16_t v : Mix(3)) ASSERT_EQ(v, 0);
  EXPECT_TRUE(s->Restart());
  // The second buffer starts at its first frame, so the three paused periods consumed nothing.
  EXPECT_EQ(Mix(1)[0], 222);
}

TEST_F(WaveDeviceTest, ClosingReturnsTheBuffersBeforeItEnds) {
  auto s = device_->OpenStream({2, 44100, 16}, 4, &Reports::Done, &reports_);
  QueueConstant(*s, 4, 256, 9);
  s.reset();
  // Nothing was mixed and nothing is waited for: all four reports must have been delivered by the
  // time reset() returns.
  EXPECT_EQ(reports_.Count(), 4u);
}

TEST_F(WaveDeviceTest, VolumeHalvesScaleTheirChannelAndStreamsSumWithClipping) {
  auto a = device_->OpenStream({2, 44100, 16}, 4, &Reports::Done, &reports_);
  auto b = device_->OpenStream({1, 44100, 16}, 4, &Reports::Done, &reports_);
  // The low 16 bits are the left gain and the high 16 bits the right one, with 0xFFFF as unity.
  a->SetVolume(0x4000u << 16 | 0xFFFF);  // left unity, right a quarter
  QueueConstant(*a, 2, 256, 20000);
  data_.emplace_back(512, 16000);  // mono: 512 frames
  ASSERT_TRUE(b->Queue(reinterpret_cast<const uint8_t*>(data_.back().data()), 1024));
  const std::vector<int16_t> out = Mix(2);
  // Gains glide over the first period; the second is settled.
  EXPECT_EQ(out[2 * 300], 32767);  // 20000 + 16000 clipped
  // Frame 300 lies in the second period. The right channel gets 20000 x 16384 / 65535 = 5000.1
  // from the stereo stream and 16000 from the mono one, which feeds both sides: about 21000.
  EXPECT_NEAR(out[2 * 300 + 1], 20000 * 0x4000 / 65535.0 + 16000, 1);
}

TEST_F(WaveDeviceTest, SourceRateIsConvertedToTheDeviceRate) {
  // A 22.05 kHz stream plays every frame twice as long on a 44.1 kHz device.
  auto s = device_->OpenStream({2, 22050, 16}, 4, &Reports::Done, &reports_);
  QueueConstant(*s, 2, 256, 3000);
  // 512 source frames become 1024 device frames. With 32 source frames held back, sound reaches at
  // least frame 960, so 900 is still audible, and 1100 lies past the end of the data.
  const std::vector<int16_t> out = Mix(5);
  EXPECT_NEAR(out[2 * 600], 3000, 2);  // beyond the 512 frames the data gives at 1x
  EXPECT_NEAR(out[2 * 900], 3000, 2);
  // The last 32 source frames wait for the look-ahead the filter needs.
  EXPECT_EQ(out[2 * 1100], 0);
}

// Underruns, step by step: "q N" queues a buffer of N frames, "m N" mixes N
// periods of 256 frames, "p" pauses, "r" restarts, "x" resets, "i" marks the
// stream idle (the producer has nothing more for now).
TEST_F(WaveDeviceTest, CountsThePeriodsAPlayingStreamRanDryInTheMiddleOfItsAudio) {
  struct Case {
    const char* name;
    const char* steps;
    uint64_t underruns;
  };
  // clang-format off
  const Case cases[] = {
      {"fed all along",                    "q 512 q 512 m 2 q 512 m 2",       0},
      {"starved, then fed again",          "q 256 m 1 m 3 q 512 m 2",         3},
      {"ran out mid-period, then fed",     "q 300 m 1 m 1 q 512 m 2",         1},
      {"never fed",                        "m 8",                             0},
      {"paused while fed",                 "q 512 m 1 p m 4 r q 512 m 2",     0},
      {"ran dry, then paused (track end)", "q 256 m 1 m 3 p m 2 r q 512 m 2", 0},
      {"ran dry, then reset",              "q 256 m 1 m 3 x m 2 q 512 m 2",   0},
      {"restarted, then starved again",    "q 256 m 1 p r q 256 m 1 m 2 q 256 m 1", 2},
      {"ran dry after saying it was idle", "q 256 i m 1 m 3 q 512 m 2",       0},
      {"idle, fed, then starved again",    "q 256 i m 1 m 3 q 256 m 1 m 2 q 256 m 1", 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Dry periods count only if the stream is fed again with no pause, reset or idle mark in
    // between. "q 256 m 1 m 3 q 512 m 2" plays one period, misses three and then goes on: 3. A
    // period that is only partly filled counts as one: of 300 frames the second period gets 44.
    // Queueing ends the idle state, so a later gap counts again.
    auto s = device_->OpenStream({2, 44100, 16}, 16, &Reports::Done, &reports_);
    ASSERT_NE(s, nullptr);
    // The counter belongs to the device and runs on across the cases, so each case is measured as
    // a difference.
    const uint64_t before = device_->UnderrunPeriods();
    std::istringstream steps(c.steps);
    for (std::string op; steps >> op;) {
      int n = 0;
      if (op == "q" || op == "m") steps >> n;
      if (op == "q") QueueConstant(*s, 1, n, 100);
      if (op == "m") Mix(n);
      if (op == "p") s->Pause();
      if (op == "r") s->Restart();
      if (op == "x") s->Reset();
      if (op == "i") s->MarkIdle();
    }
    EXPECT_EQ(device_->UnderrunPeriods() - before, c.underruns) << c.name;
  }
  // The measure itself: every mixed period is counted.
  const uint64_t mixed = device_->MixedPeriods();
  // No stream is open any more, yet the periods still count.
  Mix(5);
  EXPECT_EQ(device_->MixedPeriods(), mixed + 5);
}

}  // namespace

namespace {

TEST(WaveDeviceOptions, DevicesFollowTheOptionsAndFallBackToNull) {
  const std::string file = testing::TempDir() + "wave_options_monitor.wav";
  platform::HostOptions options;
  options.audioMain = "sdl:no such sound device";
  options.audioMonitor = "file:" + file;
  options.deviceRate = 22050;
  // The outputs are shared by the whole process. Both slots are emptied here, and again at the
  // end, so that no other test meets these devices.
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
  platform::OpenWaveOutputs(options);
  const auto main = platform::WaveOutputFor(0), monitor = platform::WaveOutputFor(1);
  ASSERT_NE(main, nullptr);  // the null sink stands in for the missing device
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(main->DeviceRate(), 22050);
  EXPECT_EQ(monitor->DeviceRate(), 22050);
  // Opening the output already creates the file, before anything is played.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(platform::WaveOutputFor(2), nullptr);
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
  std::filesystem::remove(file);
}

TEST(WaveDeviceOptions, TheNullSinkPlaysQueuedBuffersOnItsOwnThread) {
  auto device = platform::MakeMixerDevice(platform::MakeNullSink(44100));
  // Declared before the stream, so it is destroyed after it and is still there when closing
  // reports buffers.
  Reports reports;
  auto s = device->OpenStream({2, 44100, 16}, 4, &Reports::Done, &reports);
  std::vector<int16_t> audio(4 * 2 * 512, 1);  // four buffers of 11.6 ms
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s->Queue(reinterpret_cast<const uint8_t*>(&audio[i * 1024]), 2048));
  // Nobody calls Render here. The sink has to pull the 2048 frames, about 46 ms of sound, by
  // itself.
  EXPECT_EQ(reports.WaitFor(4).size(), 4u);
}

TEST(WaveDeviceOptions, SinkSpecsAreCheckedByName) {
  std::string error;
  EXPECT_EQ(platform::MakeSinkFromOption("file:", 44100, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(platform::MakeSinkFromOption("file:/no/such/folder/x.wav", 44100, &error), nullptr);
  // The message must name the path that could not be opened.
  EXPECT_NE(error.find("/no/such/folder/x.wav"), std::string::npos);
  // An unknown name gives no sink at this level; falling back to the null sink is left to
  // OpenWaveOutputs.
  EXPECT_EQ(platform::MakeSinkFromOption("speaker", 44100, &error), nullptr);
  EXPECT_NE(platform::MakeSinkFromOption("null", 44100, &error), nullptr);
}

}  // namespace
