#include "audio/graphic_eq.h"

#include <algorithm>
#include <cmath>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

GraphicEq::GraphicEq(int bandCount, Form form)
    : bandCount_(std::clamp(bandCount, 1, kBandCount)),
      vector_(form == Form::Best && HaveVectorForm()),
      silentBand_(BandGainFromDb(0.0f)) {
  for (int ch = 0; ch < 2; ++ch) {
    for (int b = 0; b < kMaxGainBands; ++b) SetGain(0.0f, static_cast<uint32_t>(b), ch);
    SetGain(0.0f, static_cast<uint32_t>(-1), ch);
  }
  SelectTable(44100);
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
  const int32_t band = active_.noDry ? filterBand_.load(std::memory_order_relaxed) : -1;
  const int32_t filterGain = active_.noDry ? filterGain_.load(std::memory_order_relaxed) : 0;
  bool flat = true;
  for (int b = 0; b < bandCount_; ++b) {
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t gain =
          !active_.noDry ? gain_[b][ch].load(std::memory_order_relaxed) : (b == band ? filterGain : silentBand_);
      active_.gain[b][ch] = gain;
      flat = flat && gain == 0;
    }
  }
  active_.flat = flat;
}

void GraphicEq::SelectTable(int rate) {
  const EqBandCoefficients* table = TableFor(rate);
  for (int b = 0; b < kLaneBands; ++b) coefficients_[b] = b < bandCount_ ? table[b] : EqBandCoefficients{0, 0, 0};
  rate_ = rate;
}

void GraphicEq::ClearHistory() { history_ = History{}; }

namespace {

// One band's recursion for one channel, held in registers across a chunk.
struct BandState {
  int64_t y1, y2, residue;
  // Returns: the band's output for the change of input dx = x - x2.
  int64_t Step(int64_t dx, int64_t alpha, int64_t beta, int64_t gamma) {
    // 64-bit products: a resonant band can carry values whose Q14 products pass 2^31.
    // The low bands' poles sit so close to 1 that a plain >> 14 (always
    // rounding down) builds up thousands of steps of DC offset, and rounding
    // to nearest rings on after the audio stops; carrying the dropped bits
    // into the next sample (error feedback) avoids both.
    const int64_t acc = alpha * dx - beta * y2 + gamma * y1 + residue;
    const int64_t y = static_cast<int32_t>(acc >> 14);
    residue = acc & kQ14Mask;
    y2 = y1;
    y1 = y;
    return y;
  }
};

#if defined(__x86_64__)
#define TAVREL_EQ_VECTOR_FORM 1

// The vector form: one 256-bit register holds 64-bit lanes for band b and
// channels 0, 1, then band b+1 and channels 0, 1. vpmuldq multiplies the low
// 32 bits of each lane as signed values into a full 64-bit product, so every
// product and sum is the portable form's int64 arithmetic; a lane's low 32
// bits after a logical >> 14 are exactly (int32)(acc >> 14), which is all the
// next vpmuldq reads of it.
struct PairLanes {
  __m256i alpha, beta, gamma, gain;
};

__attribute__((target("avx2"))) inline __m256i LoadLanes(const int32_t (*v)[2]) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
}

__attribute__((target("avx2"))) inline void StoreLanes(int32_t (*v)[2], __m256i lanes) {
  const __m256i low = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_castsi256_si128(low));
}

// Runs G band pairs (from band `first`) over the chunk. dx holds x - x2 per
// frame and channel; sums (unless flat) gathers, per frame, each lane's
// (y * gain) >> 14 plus kOutputBias.
template <int G, bool kFlat>
__attribute__((target("avx2"))) inline void RunPairs(const int64_t (*dx)[2], uint32_t frames, const PairLanes* lanes,
                                                     int32_t (*y1s)[2], int32_t (*y2s)[2], int32_t (*residues)[2],
                                                     int64_t (*sums)[4]) {
  const __m256i mask = _mm256_set1_epi64x(kQ14Mask);
  // (y * gain) >> 14 must round down; with the product moved above zero by
  // 2^62 (|y * gain| < 2^62) a logical shift does, 2^48 too high.
  const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 62);
  __m256i y1[G], y2[G], residue[G];
  for (int g = 0; g < G; ++g) {
    y1[g] = LoadLanes(y1s + 2 * g);
    y2[g] = LoadLanes(y2s + 2 * g);
    residue[g] = LoadLanes(residues + 2 * g);
  }
  for (uint32_t f = 0; f < frames; ++f) {
    const __m256i d = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(dx[f])));
    __m256i sum = _mm256_setzero_si256();
    for (int g = 0; g < G; ++g) {
      const __m256i acc = _mm256_add_epi64(_mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(lanes[g].alpha, d),
                                                                             _mm256_mul_epi32(lanes[g].beta, y2[g])),
                                                            _mm256_mul_epi32(lanes[g].gamma, y1[g])),
                                           residue[g]);
      y2[g] = y1[g];
      y1[g] = _mm256_srli_epi64(acc, 14);
      residue[g] = _mm256_and_si256(acc, mask);
      if constexpr (!kFlat) {
        const __m256i product = _mm256_add_epi64(_mm256_mul_epi32(y1[g], lanes[g].gain), bias);
        sum = _mm256_add_epi64(sum, _mm256_srli_epi64(product, 14));
      }
    }
    if constexpr (!kFlat) {
      __m256i* at = reinterpret_cast<__m256i*>(sums[f]);
      _mm256_store_si256(at, _mm256_add_epi64(_mm256_load_si256(at), sum));
    }
  }
  for (int g = 0; g < G; ++g) {
    StoreLanes(y1s + 2 * g, y1[g]);
    StoreLanes(y2s + 2 * g, y2[g]);
    StoreLanes(residues + 2 * g, residue[g]);
  }
}

template <bool kFlat>
__attribute__((target("avx2"))) void RunAllPairs(const int64_t (*dx)[2], uint32_t frames, const PairLanes* lanes,
                                                 int pairs, int32_t (*y1s)[2], int32_t (*y2s)[2],
                                                 int32_t (*residues)[2], int64_t (*sums)[4]) {
  // Four pairs at a time: independent recursions for the processor to
  // overlap, and few enough to stay in registers.
  for (int q = 0; q < pairs;) {
    const int group = std::min(4, pairs - q);
    int32_t(*y1)[2] = y1s + 2 * q;
    int32_t(*y2)[2] = y2s + 2 * q;
    int32_t(*residue)[2] = residues + 2 * q;
    switch (group) {
      case 4: RunPairs<4, kFlat>(dx, frames, lanes + q, y1, y2, residue, sums); break;
      case 3: RunPairs<3, kFlat>(dx, frames, lanes + q, y1, y2, residue, sums); break;
      case 2: RunPairs<2, kFlat>(dx, frames, lanes + q, y1, y2, residue, sums); break;
      default: RunPairs<1, kFlat>(dx, frames, lanes + q, y1, y2, residue, sums); break;
    }
    q += group;
  }
}

// Every band of a stereo chunk in the vector form: adds each frame's band
// outputs times their gains to out (unless flat) and carries the band memory.
// p is the pre-amplified chunk, x1 and x2 the two frames before it.
__attribute__((target("avx2"))) void FilterStereoVector(const int32_t* p, uint32_t frames, const int32_t x1[2],
                                                        const int32_t x2[2], const EqBandCoefficients* coefficients,
                                                        const int32_t (*gain)[2], int pairs, bool flat,
                                                        int32_t (*y1)[2], int32_t (*y2)[2], int32_t (*residue)[2],
                                                        int64_t* out) {
  constexpr uint32_t kMaxFrames = 512;
  constexpr int kMaxPairs = 8;
  alignas(32) int64_t dx[kMaxFrames][2];
  for (uint32_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t before = f >= 2 ? p[(f - 2) * 2 + ch] : (f == 1 ? x1[ch] : x2[ch]);
      dx[f][ch] = int64_t{p[f * 2 + ch]} - before;
    }
  }
  PairLanes lanes[kMaxPairs];
  for (int q = 0; q < pairs; ++q) {
    const EqBandCoefficients& a = coefficients[2 * q];
    const EqBandCoefficients& b = coefficients[2 * q + 1];
    const int32_t(*g)[2] = gain + 2 * q;
    lanes[q] = {
        _mm256_setr_epi64x(a.alpha, a.alpha, b.alpha, b.alpha), _mm256_setr_epi64x(a.beta, a.beta, b.beta, b.beta),
        _mm256_setr_epi64x(a.gamma, a.gamma, b.gamma, b.gamma), _mm256_setr_epi64x(g[0][0], g[0][1], g[1][0], g[1][1])};
  }
  if (flat) {
    RunAllPairs<true>(dx, frames, lanes, pairs, y1, y2, residue, nullptr);
    return;
  }
  alignas(32) int64_t sums[kMaxFrames][4];
  std::memset(sums, 0, frames * sizeof sums[0]);
  RunAllPairs<false>(dx, frames, lanes, pairs, y1, y2, residue, sums);
  // Each lane gathered one biased term per pair.
  const int64_t bias = static_cast<int64_t>(pairs) << 48;
  for (uint32_t f = 0; f < frames; ++f) {
    out[f * 2] += sums[f][0] + sums[f][2] - 2 * bias;
    out[f * 2 + 1] += sums[f][1] + sums[f][3] - 2 * bias;
  }
}

#endif

bool HaveVectorFormOnThisMachine() {
#if defined(TAVREL_EQ_VECTOR_FORM)
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

}  // namespace

bool GraphicEq::HaveVectorForm() { return HaveVectorFormOnThisMachine(); }

// The portable form: band by band over a chunk of frames, so each band's
// recursion stays in registers; the channels' independent recursions are
// interleaved for the processor to overlap. Flat, the outputs are not needed
// and only the recursions run.
template <int C, bool kFlat>
void GraphicEq::FilterPortable(const int32_t* p, int64_t* out, uint32_t frames) {
  History& h = history_;
  for (int b = 0; b < bandCount_; ++b) {
    const int64_t alpha = coefficients_[b].alpha, beta = coefficients_[b].beta, gamma = coefficients_[b].gamma;
    BandState s[C];
    int64_t gain[C];
    for (int ch = 0; ch < C; ++ch) {
      s[ch] = {h.y1[b][ch], h.y2[b][ch], h.residue[b][ch]};
      gain[ch] = active_.gain[b][ch];
    }
    // The input two frames back: from the history for the first two frames.
    for (uint32_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < C; ++ch) {
        const int64_t x = p[f * C + ch];
        const int64_t x2 = f >= 2 ? p[(f - 2) * C + ch] : (f == 1 ? h.x1[ch] : h.x2[ch]);
        const int64_t y = s[ch].Step(x - x2, alpha, beta, gamma);
        if constexpr (!kFlat) out[f * C + ch] += (y * gain[ch]) >> 14;
      }
    }
    for (int ch = 0; ch < C; ++ch) {
      h.y1[b][ch] = static_cast<int32_t>(s[ch].y1);
      h.y2[b][ch] = static_cast<int32_t>(s[ch].y2);
      h.residue[b][ch] = static_cast<int32_t>(s[ch].residue);
    }
  }
}

template <int C>
void GraphicEq::ProcessChunk(uint8_t* samples, uint32_t frames) {
  int32_t p[kChunkFrames * C];
  int64_t out[kChunkFrames * C];
  const int32_t n = static_cast<int32_t>(frames) * C;
  for (int32_t s = 0; s < n; ++s) {
    p[s] = (audio::LoadSample(samples + 2 * s) * active_.preamp[s % C]) >> 14;
    out[s] = active_.noDry ? 0 : p[s] >> 2;  // the dry quarter
  }
  History& h = history_;
  bool done = false;
#if defined(TAVREL_EQ_VECTOR_FORM)
  if constexpr (C == 2) {
    if (vector_) {
      static_assert(kChunkFrames == 512 && kPairCount <= 8, "the vector form's working space");
      FilterStereoVector(p, frames, h.x1, h.x2, coefficients_, active_.gain, (bandCount_ + 1) / 2, active_.flat, h.y1,
                         h.y2, h.residue, out);
      done = true;
    }
  }
#endif
  if (!done) {
    if (active_.flat) {
      FilterPortable<C, true>(p, out, frames);
    } else {
      FilterPortable<C, false>(p, out, frames);
    }
  }
  for (int ch = 0; ch < C && frames > 0; ++ch) {
    h.x2[ch] = frames > 1 ? p[(frames - 2) * C + ch] : h.x1[ch];
    h.x1[ch] = p[(frames - 1) * C + ch];
  }
  for (int32_t s = 0; s < n; ++s) audio::StoreSample(samples + 2 * s, audio::ClampSample(out[s]));
}

void GraphicEq::Process(uint8_t* samples, uint32_t bytes, int rate, int channels) {
  if (channels < 1 || channels > 2) return;
  TakeSettings();
  if (rate != rate_) {
    SelectTable(rate);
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
