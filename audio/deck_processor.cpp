/*
 * Carries 16-bit PCM blocks through a time stretcher, an equaliser and three kill filters, working
 * in buffers the object owns. Blocks arrive either directly or by way of a queue of stretched
 * audio, and both routes end in the same tone stage. A returned block points into those buffers,
 * or at the caller's input when it passes through, so it must be used before the next call.
 * Control calls leave gains in the equaliser and switches in atomics, which the next block picks
 * up.
 */
#include "audio/deck_processor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "audio/fixed_point.h"
#include "common/round.h"

namespace {

// Tone knob bands: 0-4 low, 5-9 mid, 10-14 high.
constexpr int kBandsPerKnob = 5;
// Smallest change of a band gain worth recomputing the equaliser for.
constexpr float kGainEpsilonDb = 0.0001f;
// Low enough for true silence: 16384 x 10^(-100/20) is about 0.16, which truncates to a Q14
// pre-amplifier gain of 0.
constexpr float kMutedDb = -100.0f;

}  // namespace

DeckProcessor::DeckProcessor(int sampleRate, int channels)
    : bufferA_(new uint8_t[kWorkBytes]()),
      stretched_(new uint8_t[2 * kWorkBytes]()),
      bufferB_(new uint8_t[kWorkBytes]()),
      highCut_(2500.0, sampleRate),
      lowCut_(600.0, sampleRate),
      midLow_(250.0, sampleRate),
      midHigh_(6000.0, sampleRate),
      sampleRate_(sampleRate),
      channels_(channels),
      eq_(GraphicEq::kBandCount) {}

PcmBlock DeckProcessor::Process(int channels, int bitsPerSample, int /*sampleRate*/, const uint8_t* in,
                                uint32_t inBytes) {
  if (scratchPassThrough_.load(std::memory_order_relaxed)) {
    // The wheel's latest target becomes the rate once per block, so it cannot change within one.
    TakeScratchRate();
    return {in, inBytes};
  }
  if (bitsPerSample != 16 || channels != channels_ || channels_ < 1 || channels_ > 2) {
    return {in, inBytes};
  }

  return ShapeTone(stretcher_.Process(channels, bitsPerSample, in, inBytes, bufferA_.get()));
}

PcmBlock DeckProcessor::Finish(const uint8_t* in, uint32_t inBytes) {
  if (channels_ < 1 || channels_ > 2) return {in, inBytes};
  // Capped at the size of bufferA_; the returned byte count tells the caller how much was taken.
  const uint32_t n = std::min(inBytes, kWorkBytes);
  std::memcpy(bufferA_.get(), in, n);
  return ShapeTone(n);
}

void DeckProcessor::Stretch(int channels, int bitsPerSample, const uint8_t* in, uint32_t inBytes) {
  if (channels != channels_ || channels_ < 1 || channels_ > 2) return;
  // Two sequences at most come out of one block; the room is there once the
  // deck takes a block whenever a block is waiting.
  const uint32_t room = 2 * kWorkBytes - stretchedBytes_;
  // Input is accepted only while at most kWorkBytes wait in the queue; beyond that the block is
  // ignored, so the caller must take output first.
  if (room < kWorkBytes) return;
  stretchedBytes_ += stretcher_.Process(channels, bitsPerSample, in, inBytes, stretched_.get() + stretchedBytes_);
}

PcmBlock DeckProcessor::TakeStretched(uint32_t maxBytes) {
  const uint32_t n = std::min({maxBytes, stretchedBytes_, kWorkBytes});
  std::memcpy(bufferA_.get(), stretched_.get(), n);
  // The remainder moves to the front because Stretch appends at stretchedBytes_. With 5000 bytes
  // waiting and 2048 taken, 2952 move; the ranges can overlap, hence memmove.
  std::memmove(stretched_.get(), stretched_.get() + n, stretchedBytes_ - n);
  stretchedBytes_ -= n;
  return ShapeTone(n);
}

PcmBlock DeckProcessor::ShapeTone(uint32_t n) {
  PcmBlock result{bufferA_.get(), n};
  if (n > 0) {
    // Equalises in place first; RunKills may then redirect the result to bufferB_.
    eq_.Process(bufferA_.get(), n, sampleRate_, channels_);
    RunKills(n, result);
  }
  return result;
}

void DeckProcessor::RestartStretch() {
  stretcher_.Reset();
  stretchedBytes_ = 0;
}

void DeckProcessor::RunKills(uint32_t bytes, PcmBlock& result) {
  const int channels = channels_;
  const uint32_t frames = bytes / 2 / static_cast<uint32_t>(channels);
  uint8_t* a = bufferA_.get();
  // The switches first, then the clears: a switch that is seen on has had its
  // clear requested already (SetKill orders them the other way).
  const bool highKill = highKill_.load(), midKill = midKill_.load(), lowKill = lowKill_.load();
  const uint32_t clears = killClears_.exchange(0);
  if (clears & kHighBit) highCut_.Clear();
  if (clears & kLowBit) lowCut_.Clear();
  if (clears & kMidBit) {
    midLow_.Clear();
    midHigh_.Clear();
  }
  // Runs `step(x, channel)` over every sample of bufferA in frame order.
  auto each = [&](auto&& step) {
    uint8_t* at = a;
    for (uint32_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < channels; ++ch, at += 2) step(at, ch);
    }
  };
  if (highKill) {
    each([&](uint8_t* at, int ch) { audio::StoreSample(at, highCut_.Step(audio::LoadSample(at), ch)); });
  }
  if (lowKill) {
    each([&](uint8_t* at, int ch) { audio::StoreSample(at, lowCut_.Step(audio::LoadSample(at), ch)); });
  }
  // Both filters need the same input sample, and their sum keeps what lies below and above the
  // middle. Any high or low kill has already run in place, so the kills act in series.
  if (midKill) {
    const std::ptrdiff_t toB = bufferB_.get() - a;
    each([&](uint8_t* at, int ch) {
      const int32_t x = audio::LoadSample(at);
      audio::StoreSample(at + toB, audio::ClampSample(midLow_.Step(x, ch) + midHigh_.Step(x, ch)));
    });
    result.data = bufferB_.get();
  }
  // The filters only attenuate, so with all three on the remainder is replaced by digital silence.
  if (highKill && midKill && lowKill) {
    std::memset(const_cast<uint8_t*>(result.data), 0, bytes);
  }
}

void DeckProcessor::SetBandGain(float dB, int band) {
  if (band < kPreampBand || band >= kGainBands) return;
  if (band >= 0) {
    // Compared with the last gain applied, so tiny steps add up until they count. The initial
    // zeros match the equaliser's own 0 dB start.
    if (std::fabs(dB - bandGains_[band]) < kGainEpsilonDb) return;
    bandGains_[band] = dB;
  }
  // -1 read as unsigned lands above the band slots: the pre-amplifier.
  for (int ch = 0; ch < 2; ++ch) eq_.SetGain(dB, static_cast<uint32_t>(band), ch);
}

float DeckProcessor::BandGainDb(int band) const {
  if (band < 0 || band >= kGainBands) return 0.0f;
  return bandGains_[band];
}

int32_t DeckProcessor::SetTrim(int32_t trim) {
  trim = std::clamp(trim, -100, 100);
  float dB;
  // The slope below would give only -60 dB here, which still leaves a faint signal.
  if (trim == -100) {
    dB = kMutedDb;
  } else if (trim < 0) {
    dB = static_cast<float>(trim * 0.6);  // down to -59.4 dB at -99
  } else {
    dB = static_cast<float>(trim * 0.036);  // up to +3.6 dB at 100
  }
  SetBandGain(dB, kPreampBand);
  return trim;
}

void DeckProcessor::ApplyEq(float eqLow, float eqMid, float eqHigh) {
  const float knobs[3] = {eqLow, eqMid, eqHigh};
  for (int b = 0; b < GraphicEq::kBandCount; ++b) {
    const int32_t v = std::clamp(RoundToInt(knobs[b / kBandsPerKnob]), -100, 100);
    // Cuts are twice as steep as boosts: 50 gives +3 dB, -50 gives -6 dB.
    const float dB = v > 0 ? static_cast<float>(v * 0.06) : static_cast<float>(v * 0.12);
    SetBandGain(dB, b);
  }
  // The kills test the unrounded knob: -99.0 leaves the switch off, -99.5 turns it on.
  SetLowKill(eqLow < -99.0f);
  SetHighKill(eqHigh < -99.0f);
  SetMidKill(eqMid < -99.0f);
}

void DeckProcessor::SetKill(std::atomic<bool>& kill, KillBit bit, bool on) {
  if (kill.load() == on) return;
  // Requested before the switch is stored, or a block could run the filter on stale state. OR-ing
  // keeps requests from other switches still pending.
  killClears_.fetch_or(bit);
  kill.store(on);
}

void DeckProcessor::SetHighKill(bool on) { SetKill(highKill_, kHighBit, on); }
void DeckProcessor::SetMidKill(bool on) { SetKill(midKill_, kMidBit, on); }
void DeckProcessor::SetLowKill(bool on) { SetKill(lowKill_, kLowBit, on); }

void DeckProcessor::SetScratchTarget(float speed) {
  // std::clamp would let NaN through, so it becomes normal speed first.
  if (std::isnan(speed)) speed = 1.0f;
  scratchTarget_.store(std::clamp(speed, 0.01f, 16.0f), std::memory_order_relaxed);
}
