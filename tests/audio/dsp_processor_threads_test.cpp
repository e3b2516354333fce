// The UI thread turns knobs while the playback thread processes blocks: no
// block may see half a change, and the last settings win.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/deck_processor.h"
#include "audio/track_effects.h"
#include "dsp_signals.h"

namespace {

TEST(DeckProcessorThreadsTest, KnobsTurnWhileBlocksPlay) {
  DeckProcessor processor(44100, 2);
  TrackEffects fx;
  ASSERT_TRUE(fx.Start(44100, 2));
  fx.SetProcessor(&processor);
  fx.SetEffectOnAt(TrackEffects::kFlanger, true);
  const auto noise = dsp_test::Noise(1024 * 64, 21);
  std::vector<uint8_t> block(2048), effect(2048);

  // Playback goes on for 40 counted blocks after the last change. The flag is read after Process,
  // so the first counted block may have begun under older settings, but the other 39 did not.
  std::atomic<bool> knobsDone{false};
  std::atomic<int> blocksAfterDone{0};
  std::thread playback([&] {
    for (uint32_t n = 0; blocksAfterDone.load() < 40; ++n) {
      const uint32_t at = (n % 64) * 2048;
      std::memcpy(block.data(), dsp_test::Bytes(noise) + at, 2048);
      const uint8_t* r = fx.ApplyForward(dsp_test::Bytes(noise), at, block.data(), effect.data(), 2048, 2);
      processor.Process(2, 16, 44100, r, 2048);
      if (knobsDone.load()) blocksAfterDone.fetch_add(1);
    }
  });
  // i % 201 - 100 runs from -100 to 100, so the low knob is fully down at i = 0 and 201. The
  // factors 7 and 13 share no divisor with 201, so the other two knobs pass through the same
  // values in another order.
  for (int i = 0; i < 400; ++i) {
    processor.ApplyEq(static_cast<float>(i % 201 - 100), static_cast<float>((i * 7) % 201 - 100),
                      static_cast<float>((i * 13) % 201 - 100));
    processor.SetTrim(i % 201 - 100);
    processor.stretcher().SetRatio(0.8f + (i % 5) * 0.1f);
    fx.SetParamA(TrackEffects::kFlanger, i % 65);
    fx.SetParamB(TrackEffects::kFlanger, (i * 3) % 65);
    fx.SetFlangerSpeed(0.5 + (i % 8), 44100);
    fx.SetEffectOnAt(TrackEffects::kFilter, i % 3 == 0);
    fx.SetParamB(TrackEffects::kFilter, i % 65);
  }
  fx.SetEffectOnAt(TrackEffects::kFilter, false);
  processor.ApplyEq(-100, -100, -100);
  knobsDone.store(true);
  playback.join();

  // All three kills are on by now: whatever comes out is silence.
  PcmBlock out{nullptr, 0};
  // This thread calls Process only after the join. A call may return nothing while input gathers,
  // hence up to 20 tries.
  for (int i = 0; i < 20 && out.bytes == 0; ++i) out = processor.Process(2, 16, 44100, dsp_test::Bytes(noise), 2048);
  ASSERT_GT(out.bytes, 0u);
  for (int16_t s : dsp_test::AsSamples(out.data, out.bytes)) ASSERT_EQ(s, 0);
}

}  // namespace
