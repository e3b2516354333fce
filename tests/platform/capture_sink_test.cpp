/*
 * Fills a capture sink from a renderer that counts samples, then checks that TakePcm hands over
 * every sample in order and leaves the sink empty.
 */
#include "platform/capture_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A mix that is always ready: a ramp counting every sample rendered.
class RampRenderer final : public platform::AudioRenderer {
 public:
  void Render(int16_t* out, int frames) override {
    // Two samples make a frame. The count runs on between calls, so a lost or repeated period
    // would break the ramp.
    for (int i = 0; i < 2 * frames; ++i) out[i] = static_cast<int16_t>(next_++);
  }
  Input PendingInput(int) override { return Input::Ready; }
  void WaitForQueued(int) override {}

 private:
  int next_ = 0;
};

TEST(CaptureSink, TakePcmHandsOverTheWholeCaptureAndEndsIt) {
  constexpr size_t kFrames = 1000;  // not a whole number of periods
  RampRenderer renderer;
  platform::CaptureSink sink(44100, kFrames);
  ASSERT_TRUE(sink.Start(&renderer));
  ASSERT_TRUE(sink.WaitFull(60000));
  // Copied first, because TakePcm leaves nothing to compare with.
  const std::vector<int16_t> copy = sink.pcm();
  const std::vector<int16_t> taken = sink.TakePcm();
  ASSERT_EQ(taken.size(), 2 * kFrames);
  EXPECT_EQ(taken, copy);
  for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<int16_t>(i)) << i;
  sink.Stop();
  EXPECT_TRUE(sink.pcm().empty());
}

}  // namespace
