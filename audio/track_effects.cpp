/*
 * Keeps the settings of three track effects as separate atomic words and turns them into sound
 * along two paths. Echo and flanger are applied here to each block that ApplyForward is given,
 * echo first and in place, then flanger into a second buffer. Filter settings do no work on
 * samples here: PushFilter hands them to the deck's processor. Stored parameters stay in knob
 * units, and the helper functions convert them to bands, decibels and tap distances when they are
 * needed.
 */
#include "audio/track_effects.h"

#include <algorithm>

#include "audio/deck_processor.h"
#include "audio/fixed_point.h"
#include "common/round.h"

namespace {

constexpr int kEchoTaps = 4;
constexpr uint32_t kEchoTapBytesPerUnit = 2048;      // d = 32: 65536 bytes, 371.5 ms of 44.1 kHz stereo
constexpr int kFlangerMaxPercent = 90;               // amount at A = 64
constexpr double kFlangerDepthMsPerStep = 2.0 / 32;  // B = 32 keeps the 2 ms default depth

// The derived ranges rest on this clamp: with B in 0..64 the echo unit stays in 24..40 and the
// filter band in 0..14.
int ClampParam(int v) { return std::clamp(v, 0, TrackEffects::kParamMax); }

}  // namespace

bool TrackEffects::Start(int sampleRate, int channels) {
  flanger_.Init(1.0);
  return flanger_.Start(sampleRate, channels);
}

void TrackEffects::Free(int channels) { flanger_.Free(channels); }

void TrackEffects::SetProcessor(DeckProcessor* processor) {
  // Stored before the push, which reads the pointer back; a newly attached processor thus receives
  // filter settings made while there was none.
  processor_.store(processor, std::memory_order_release);
  PushFilter();
}

void TrackEffects::PushFilter() const {
  DeckProcessor* p = processor_.load(std::memory_order_acquire);
  if (p == nullptr) return;
  // Band and gain go ahead of the switch, so a filter being turned on already has its current
  // values.
  p->SetFilterBand(FilterBandFor(filterBand_.load(std::memory_order_relaxed)),
                   FilterGainDbFor(filterGain_.load(std::memory_order_relaxed)));
  p->SetFilterEffectOn(filterOn_.load(std::memory_order_relaxed));
}

void TrackEffects::SetSelectedEffect(int i) {
  if (i >= kEcho && i <= kFilter) selected_.store(i, std::memory_order_relaxed);
}

// The wrap relies on the effect numbers running from 1 without gaps and kFilter being the highest:
// 3 % 3 + 1 = 1.
void TrackEffects::SelectNextEffect() { selected_.store(SelectedEffect() % kFilter + 1, std::memory_order_relaxed); }

void TrackEffects::SetEffectOnAt(int i, bool on) {
  switch (i) {
    case kEcho: echoOn_.store(on, std::memory_order_relaxed); break;
    case kFlanger: flangerOn_.store(on, std::memory_order_relaxed); break;
    case kFilter:
      filterOn_.store(on, std::memory_order_relaxed);
      PushFilter();
      break;
    default: break;
  }
}

void TrackEffects::SetParamA(int i, int v) {
  v = ClampParam(v);
  switch (i) {
    case kEcho: echoMix_.store(v, std::memory_order_relaxed); break;
    case kFlanger:
      flangerAmount_.store(v, std::memory_order_relaxed);
      // The knob value is what ParamA returns; the flanger gets the scaled percentage, 32 giving
      // 45 and 64 giving 90.
      flanger_.SetAmount((v * kFlangerMaxPercent) / kParamMax);
      break;
    case kFilter:
      filterGain_.store(v, std::memory_order_relaxed);
      PushFilter();
      break;
    default: break;
  }
}

void TrackEffects::SetParamB(int i, int v) {
  v = ClampParam(v);
  switch (i) {
    case kEcho: echoDelay_.store(v, std::memory_order_relaxed); break;
    case kFlanger:
      flangerB_.store(v, std::memory_order_relaxed);
      flanger_.SetDepth(v * kFlangerDepthMsPerStep);
      break;
    case kFilter:
      filterBand_.store(v, std::memory_order_relaxed);
      PushFilter();
      break;
    default: break;
  }
}

bool TrackEffects::IsEffectOn(int i) const {
  switch (i) {
    case kEcho: return echoOn_.load(std::memory_order_relaxed);
    case kFlanger: return flangerOn_.load(std::memory_order_relaxed);
    case kFilter: return filterOn_.load(std::memory_order_relaxed);
    default: return false;
  }
}

int TrackEffects::ParamA(int i) const {
  switch (i) {
    case kEcho: return echoMix_.load(std::memory_order_relaxed);
    case kFlanger: return flangerAmount_.load(std::memory_order_relaxed);
    case kFilter: return filterGain_.load(std::memory_order_relaxed);
    default: return 0;
  }
}

int TrackEffects::ParamB(int i) const {
  switch (i) {
    case kEcho: return echoDelay_.load(std::memory_order_relaxed);
    case kFlanger: return flangerB_.load(std::memory_order_relaxed);
    case kFilter: return filterBand_.load(std::memory_order_relaxed);
    default: return 0;
  }
}

int TrackEffects::FilterBandFor(int filterBand) {
  // 0..64 onto the 15 bands, 32 on the middle band (1000 Hz).
  return RoundToInt(static_cast<float>(filterBand - kParamCentre) * 0.21875f) + 7;
}

// The two slopes meet at the centre, 32 x 0.375 = 12 dB, so the gain doesn't jump there; 48 gives
// 15 dB.
float TrackEffects::FilterGainDbFor(int filterGain) {
  // 0 dB at 0, 12 dB at the centre, 18 dB at 64.
  if (filterGain > kParamCentre) return static_cast<float>((filterGain - kParamCentre) * 0.1875 + 12.0);
  return static_cast<float>(filterGain * 0.375);
}

// Integer division truncates toward zero, which leaves a flat spot around the centre: B from 29 to
// 35 gives 32, while 28 gives 31.
int TrackEffects::EchoUnitFor(int echoDelay) { return ((echoDelay - kParamCentre) * 16) / 64 + 32; }

void TrackEffects::ApplyEcho(const uint8_t* trackPcm, uint32_t positionBytes, uint8_t* block, uint32_t bytes) const {
  const uint32_t d = static_cast<uint32_t>(EchoUnitFor(echoDelay_.load(std::memory_order_relaxed)));
  // A multiple of 2048 bytes is a whole number of mono or stereo 16-bit frames, so each tap reads
  // the same channel as the sample it is added to.
  const uint32_t spacing = d * kEchoTapBytesPerUnit;
  // The farthest tap must lie inside the decoded track.
  if (positionBytes <= spacing * kEchoTaps) return;
  const int32_t mix = echoMix_.load(std::memory_order_relaxed);
  // Weights are in 64ths and fall with distance: a mix of 64 gives 32, 25, 19 and 12. Their sum of
  // 88 keeps the 32-bit total far from overflow, but can exceed full scale after the division,
  // hence the clamp on the final sample.
  const int32_t weight[kEchoTaps] = {(mix * 5) / 10, (mix * 4) / 10, (mix * 3) / 10, (mix * 2) / 10};
  const uint32_t samples = bytes / 2;  // whole samples only: never past the block's end
  for (uint32_t s = 0; s < samples; ++s) {
    const uint8_t* here = trackPcm + positionBytes + 2 * s;
    int32_t sum = 0;
    for (int t = 0; t < kEchoTaps; ++t) {
      sum += audio::LoadSample(here - spacing * static_cast<uint32_t>(t + 1)) * weight[t];
    }
    uint8_t* at = block + 2 * s;
    audio::StoreSample(at, audio::ClampSample(audio::LoadSample(at) + sum / 64));
  }
}

const uint8_t* TrackEffects::ApplyForward(const uint8_t* trackPcm, uint32_t positionBytes, uint8_t* block,
                                          uint8_t* effectBuffer, uint32_t bytes, int channels) {
  if (echoOn_.load(std::memory_order_relaxed)) ApplyEcho(trackPcm, positionBytes, block, bytes);
  if (flangerOn_.load(std::memory_order_relaxed)) {
    flanger_.Process(channels, block, effectBuffer, bytes);
    // The caller must use the returned pointer, since `block` still holds the audio without the
    // flanger.
    return effectBuffer;
  }
  return block;
}
