#include "audio/graphic_eq.h"

#include <algorithm>
#include <cmath>

#include "audio/fixed_point.h"
#include "platform/debug_log.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBandWidthOctaves = 1.0 / 3.0;

// Band-pass design: beta is the root of K2*b^2 + K1*b + K0 = 0 that places the
// band edge f0 / 2^(w/2) at half power. g is (1/sqrt(2))^2 as the double
// arithmetic produces it; g/4, g/2 and 2g keep their computed values too, so
// the truncated Q14 coefficients come out the same on every build.
constexpr int64_t kQ14Mask = 16383;  // the bits a >> 14 drops

constexpr double kG = 0.49999999999999994;
constexpr double kGQuarter = 0.12499999999999999;
constexpr double kGHalf = 0.24999999999999997;
constexpr double kGTwice = 0.9999999999999999;

EqBandCoefficients DesignBand(double f0, double fs) {
  const double f1 = f0 / std::pow(2.0, kBandWidthOctaves / 2.0);
  const double theta0 = 2.0 * kPi * f0 / fs;
  const double theta1 = 2.0 * kPi * f1 / fs;
  const double c0 = std::cos(theta0);
  const double c1 = std::cos(theta1);
  const double s1 = std::sin(theta1);
  const double k2 = kG * c0 * c0 - kGTwice * c1 * c0 + kG - s1 * s1;
  const double k1 = kGTwice * c1 * c1 + kG * c0 * c0 - kGTwice * c1 * c0 - kG + s1 * s1;
  const double k0 = kGQuarter * c0 * c0 - kGHalf * c1 * c0 + kGQuarter - s1 * s1 / 4.0;
  const double q = k0 - k1 * k1 / (4.0 * k2);
  const double m = -k1 / (2.0 * k2);
  if (-q / k2 < 0.0) {
    platform::DebugLine(platform::LogLevel::Error, "  **** Where are the roots?\n");
    return {0, 0, 0};
  }
  const double r = std::sqrt(-q / k2);
  const double beta = std::min(m - r, m + r);
  return {static_cast<int32_t>(2.0 * beta * 16384.0), static_cast<int32_t>((0.5 - beta) * 16384.0),
          static_cast<int32_t>((0.5 + beta) * c0 * 2.0 * 16384.0)};
}

struct Tables {
  EqBandCoefficients at44100[GraphicEq::kBandCount];
  EqBandCoefficients at48000[GraphicEq::kBandCount];
  Tables() {
    for (int b = 0; b < GraphicEq::kBandCount; ++b) {
      at44100[b] = DesignBand(GraphicEq::kBandHz[b], 44100.0);
      at48000[b] = DesignBand(GraphicEq::kBandHz[b], 48000.0);
    }
  }
};

const Tables& SharedTables() {
  static const Tables tables;  // computed once, on first use, thread-safe
  return tables;
}

}  // namespace

const EqBandCoefficients* GraphicEq::TableFor(int rate) {
  const Tables& t = SharedTables();
  return rate == 48000 ? t.at48000 : t.at44100;
}

// Fitted curves: a band gain of 0 dB adds nothing (the dry quarter carries the
// signal), +6 dB adds about 0.156 and -12 dB takes away about 0.156.
int32_t GraphicEq::BandGainFromDb(float dB) {
  return static_cast<int32_t>(16384.0 *
                              (0.25220207857061455 * std::exp(0.08017836180235399 * dB) - 0.2522020785283656));
}

// 16384 x 10^(dB/20), nudged so that 0 dB gives 16383 (just below unity, no growth).
int32_t GraphicEq::PreampFromDb(float dB) {
  return static_cast<int32_t>(16383.991234104129 * std::exp(0.06931473865667184 * dB) + 0.006081649822395896);
}

GraphicEq::GraphicEq(int bandCount)
    : table_(TableFor(44100)), bandCount_(std::clamp(bandCount, 1, kBandCount)), silentBand_(BandGainFromDb(0.0f)) {
  for (int ch = 0; ch < 2; ++ch) {
    for (int b = 0; b < kMaxGainBands; ++b) SetGain(0.0f, static_cast<uint32_t>(b), ch);
    SetGain(0.0f, static_cast<uint32_t>(-1), ch);
  }
  ClearHistory();
}

void GraphicEq::SetGain(float dB, uint32_t band, int channel) {
  if (channel < 0 || channel > 1) return;
  if (band < static_cast<uint32_t>(kMaxGainBands)) {
    gain_[band][channel].store(BandGainFromDb(dB), std::memory_order_relaxed);
  } else {
    preamp_[channel].store(PreampFromDb(dB), std::memory_order_relaxed);
  }
}

void GraphicEq::SetFilterBand(int band, float dB) {
  filterGain_.store(BandGainFromDb(dB), std::memory_order_relaxed);
  filterBand_.store(band, std::memory_order_relaxed);
}

int32_t GraphicEq::BandGainQ14(int band, int channel) const {
  if (band < 0 || band >= kMaxGainBands || channel < 0 || channel > 1) return 0;
  return gain_[band][channel].load(std::memory_order_relaxed);
}

int32_t GraphicEq::PreampQ14(int channel) const {
  if (channel < 0 || channel > 1) return 0;
  return preamp_[channel].load(std::memory_order_relaxed);
}

void GraphicEq::TakeSettings() {
  // Word by word: a setting changed meanwhile is taken now or by the next call.
  for (int ch = 0; ch < 2; ++ch) active_.preamp[ch] = preamp_[ch].load(std::memory_order_relaxed);
  active_.noDry = filterOn_.load(std::memory_order_relaxed);
  if (active_.noDry) {
    const int32_t band = filterBand_.load(std::memory_order_relaxed);
    const int32_t gain = filterGain_.load(std::memory_order_relaxed);
    for (int b = 0; b < kBandCount; ++b)
      for (int ch = 0; ch < 2; ++ch) active_.gain[b][ch] = b == band ? gain : silentBand_;
    return;
  }
  for (int b = 0; b < kBandCount; ++b)
    for (int ch = 0; ch < 2; ++ch) active_.gain[b][ch] = gain_[b][ch].load(std::memory_order_relaxed);
}

void GraphicEq::ClearHistory() {
  for (History& h : history_) h = History{};
}

// One band's recursion for one channel, held in registers across a chunk.
struct GraphicEq::BandState {
  int64_t x1, x2, y1, y2, residue, gain;
  static BandState Load(const History& h, int b, int32_t gain) {
    return {h.x1, h.x2, h.y1[b], h.y2[b], h.residue[b], gain};
  }
  void Store(History& h, int b) const {
    h.y1[b] = static_cast<int32_t>(y1);
    h.y2[b] = static_cast<int32_t>(y2);
    h.residue[b] = static_cast<int32_t>(residue);
  }
  // Returns: this band's contribution to the output for input x.
  int64_t Step(int64_t x, int64_t alpha, int64_t beta, int64_t gamma) {
    // 64-bit products: a resonant band can carry values whose Q14 products pass 2^31.
    // The low bands' poles sit so close to 1 that a plain >> 14 (always
    // rounding down) builds up thousands of steps of DC offset, and rounding
    // to nearest rings on after the audio stops; carrying the dropped bits
    // into the next sample (error feedback) avoids both.
    const int64_t acc = alpha * (x - x2) - beta * y2 + gamma * y1 + residue;
    const int64_t y = static_cast<int32_t>(acc >> 14);
    residue = acc & kQ14Mask;
    y2 = y1;
    y1 = y;
    x2 = x1;
    x1 = x;
    return (y * gain) >> 14;
  }
};

// Band filters run band by band over a chunk of frames, so each band's
// recursion stays in registers; the channels' independent recursions are
// interleaved for the processor to overlap. Integer results are identical to
// a frame-by-frame pass.
template <int C>
void GraphicEq::ProcessChunk(uint8_t* samples, uint32_t frames) {
  int32_t p[kChunkFrames * C];
  int64_t out[kChunkFrames * C];
  const int32_t n = static_cast<int32_t>(frames) * C;
  for (int32_t s = 0; s < n; ++s) {
    p[s] = (audio::LoadSample(samples + 2 * s) * active_.preamp[s % C]) >> 14;
    out[s] = active_.noDry ? 0 : p[s] >> 2;  // the dry quarter
  }
  for (int b = 0; b < bandCount_; ++b) {
    const int64_t alpha = table_[b].alpha, beta = table_[b].beta, gamma = table_[b].gamma;
    // Channel 0 and (for stereo) channel 1 state, kept in locals for the whole chunk.
    BandState s0 = BandState::Load(history_[0], b, active_.gain[b][0]);
    BandState s1 = BandState::Load(history_[C - 1], b, active_.gain[b][C - 1]);
    for (int32_t f = 0; f < static_cast<int32_t>(frames); ++f) {
      out[f * C] += s0.Step(p[f * C], alpha, beta, gamma);
      if constexpr (C == 2) out[f * C + 1] += s1.Step(p[f * C + 1], alpha, beta, gamma);
    }
    s0.Store(history_[0], b);
    if constexpr (C == 2) s1.Store(history_[1], b);
  }
  for (int ch = 0; ch < C && frames > 0; ++ch) {
    History& h = history_[ch];
    h.x2 = frames > 1 ? p[(frames - 2) * C + ch] : h.x1;
    h.x1 = p[(frames - 1) * C + ch];
  }
  for (int32_t s = 0; s < n; ++s) audio::StoreSample(samples + 2 * s, audio::ClampSample(out[s]));
}

void GraphicEq::Process(uint8_t* samples, uint32_t bytes, int rate, int channels) {
  if (channels < 1 || channels > 2) return;
  TakeSettings();
  if (rate != rate_) {
    table_ = TableFor(rate);
    rate_ = rate;
    ClearHistory();
  }
  uint32_t frames = bytes / 2 / static_cast<uint32_t>(channels);
  while (frames > 0) {
    const uint32_t chunk = std::min<uint32_t>(frames, kChunkFrames);
    if (channels == 2) {
      ProcessChunk<2>(samples, chunk);
    } else {
      ProcessChunk<1>(samples, chunk);
    }
    samples += chunk * 2 * static_cast<uint32_t>(channels);
    frames -= chunk;
  }
}
