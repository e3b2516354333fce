#include "audio/flanger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/fixed_point.h"

namespace {

int32_t ToQ14(double v) { return static_cast<int32_t>(v * 16384.0); }

// Delay in whole samples for a time in ms, rounded to nearest.
int32_t MsToSamples(double ms, int sampleRate) { return static_cast<int32_t>(ms * sampleRate * 0.001 + 0.5); }

}  // namespace

void Flanger::Init(double speedHz) {
  delayMinMs_ = 0.5;
  delayDepthMs_ = 2.0;
  feedbackGain_ = 0.0;
  delayGain_ = 0.71;
  speedHz_ = speedHz;
  channelPhase_ = 0.25;
}

void Flanger::UpdateFixedGains() {
  delayGainFixed_.store(ToQ14(delayGain_), std::memory_order_relaxed);
  inGainFixed_.store(ToQ14(inGain_), std::memory_order_relaxed);
  feedbackFixed_.store(ToQ14(feedbackGain_), std::memory_order_relaxed);
  channelPhaseFixed_.store(ToQ14(channelPhase_), std::memory_order_relaxed);
}

int32_t Flanger::SweepLength(double hz, int sampleRate) const {
  const double length = hz > 0.0 ? sampleRate / hz : static_cast<double>(kLfoEntries);
  if (!(length < kLfoEntries)) return kLfoEntries;  // also catches NaN and infinity
  return std::max(1, static_cast<int32_t>(length));
}

bool Flanger::Start(int sampleRate, int channels) {
  if (channels > 2 || sampleRate <= 0) return false;
  // The ring holds the deepest sweep, so a depth change never resizes it; the
  // delay read back for a given sweep is the same for any ring that holds it.
  const int32_t ringLength = MsToSamples(delayMinMs_ + kMaxDepthMs, sampleRate) + 2;
  if (ringLength > kDelayBufEntries) return false;

  // Normalise so that wet plus dry never exceeds unity at the start.
  inGain_ = 1.0 / (delayGain_ + 1.0);
  delayGain_ = delayGain_ * inGain_ * (1.0 - std::fabs(feedbackGain_));
  UpdateFixedGains();

  for (auto& buf : delayBuf_) buf.reset(new int32_t[kDelayBufEntries]());
  delayBufLength_ = ringLength;
  delayBufPos_ = 0;
  delayLast_[0] = delayLast_[1] = 0;
  lfo_.reset(new std::atomic<int16_t>[kLfoEntries]());
  sampleRate_ = sampleRate;
  lfoPos_ = 0;
  lfoLength_.store(SweepLength(speedHz_, sampleRate), std::memory_order_relaxed);
  FillTable();
  started_ = true;
  return true;
}

void Flanger::FillTable() {
  if (!lfo_) return;
  const int32_t length = lfoLength_.load(std::memory_order_relaxed);
  const int32_t minDelay = MsToSamples(delayMinMs_, sampleRate_);
  const int32_t maxDelay = MsToSamples(delayMinMs_ + delayDepthMs_, sampleRate_);
  const double range = maxDelay - minDelay;
  for (int32_t t = 0; t < length; ++t) {
    // Triangle starting mid-range going up: up a quarter, down a half, up a quarter.
    const double d = 2.0 * t / length;
    const int32_t quarter = static_cast<int32_t>((4LL * t) / length);
    const double v = quarter == 0 ? d + 0.5 : (quarter < 3 ? 1.5 - d : d - 1.5);
    lfo_[t].store(static_cast<int16_t>(std::round(v * range + minDelay)), std::memory_order_relaxed);
  }
}

void Flanger::SetAmount(int percent) {
  percent = std::clamp(percent, 0, 99);
  const float amount = static_cast<float>(percent) * 0.01f;  // single precision, then widened
  feedbackGain_ = amount;
  delayGain_ = amount;
  inGain_ = 1.0 / (delayGain_ + 1.0);
  UpdateFixedGains();
}

void Flanger::SetSpeed(double hz, int sampleRate) {
  speedHz_ = hz;
  if (!started_ || sampleRate <= 0) return;
  const int32_t length = SweepLength(hz, sampleRate);
  lfoLength_.store(length, std::memory_order_relaxed);
  FillTable();
}

void Flanger::SetDepth(double depthMs) {
  if (std::isnan(depthMs)) return;
  delayDepthMs_ = std::clamp(depthMs, 0.0, kMaxDepthMs);
  FillTable();
}

int32_t Flanger::LfoEntry(int32_t t) const {
  if (!lfo_ || t < 0 || t >= kLfoEntries) return 0;
  return lfo_[t].load(std::memory_order_relaxed);
}

void Flanger::Process(int channels, const uint8_t* in, uint8_t* out, uint32_t bytes) {
  if (!started_ || channels < 1 || channels > 2) {
    if (in != out) std::memmove(out, in, bytes);
    return;
  }
  const uint32_t frames = bytes / static_cast<uint32_t>(channels) / 2;
  const int32_t ring = delayBufLength_;
  const int32_t sweep = lfoLength_.load(std::memory_order_relaxed);
  const int64_t feedback = feedbackFixed_.load(std::memory_order_relaxed);
  const int64_t wet = delayGainFixed_.load(std::memory_order_relaxed);
  const int64_t dry = inGainFixed_.load(std::memory_order_relaxed);
  // Sweep offset of the right channel, in table entries.
  const int32_t phaseOffset =
      static_cast<int32_t>((static_cast<int64_t>(channelPhaseFixed_.load(std::memory_order_relaxed)) * sweep) >> 14);
  int32_t lfoPos = lfoPos_ % sweep;  // the sweep may have shortened since the last block
  int32_t pos = delayBufPos_;
  // Every index below is the sum of two values under its modulus, so one
  // conditional subtraction wraps it (no division per sample).
  auto wrap = [](int32_t v, int32_t m) { return v >= m ? v - m : v; };
  for (uint32_t f = 0; f < frames; ++f) {
    pos = pos == 0 ? ring - 1 : pos - 1;
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t delay = lfo_[wrap(lfoPos + phaseOffset * ch, sweep)].load(std::memory_order_relaxed);
      const uint32_t at = (f * static_cast<uint32_t>(channels) + static_cast<uint32_t>(ch)) * 2;
      const int32_t x = audio::LoadSample(in + at);
      int32_t* buf = delayBuf_[ch].get();
      buf[pos] = x + static_cast<int32_t>((feedback * delayLast_[ch]) >> 14);
      const int32_t ia = wrap(pos + delay, ring);
      const int32_t a = buf[ia];
      const int32_t b = buf[ia + 1 == ring ? 0 : ia + 1];
      const int32_t delayed = a + (b - a) / 2;
      delayLast_[ch] = delayed;
      audio::StoreSample(out + at, audio::ClampSample((wet * delayed + dry * x) >> 14));
    }
    lfoPos = lfoPos + 1 == sweep ? 0 : lfoPos + 1;
  }
  delayBufPos_ = pos;
  lfoPos_ = lfoPos;
  // A trailing partial frame is passed on as it came.
  const uint32_t done = frames * static_cast<uint32_t>(channels) * 2;
  if (in != out && bytes > done) std::memmove(out + done, in + done, bytes - done);
}

void Flanger::Free(int /*channels*/) {
  started_ = false;
  for (auto& buf : delayBuf_) buf.reset();
  lfo_.reset();
  delayBufLength_ = 0;
  delayBufPos_ = 0;
  delayLast_[0] = delayLast_[1] = 0;
  lfoLength_.store(1, std::memory_order_relaxed);
  lfoPos_ = 0;
}
