#include "platform/wave_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace platform {
namespace {

constexpr int kTaps = 2 * WaveResampler::kHalfTaps;
// Cutoff (-6 dB) as a fraction of the source Nyquist and the Kaiser shape: with
// 64 taps, beta 8.6 gives about -86 dB in the stopband and a transition band
// of 0.17 Nyquist, so the band is flat to 0.82 (18 kHz at 44.1 kHz) and the
// stopband starts at the Nyquist frequency.
constexpr double kCutoff = 0.91;
constexpr double kBeta = 8.6;
// Table phases per input frame. Linear interpolation between phases leaves an
// error near h''/(8 L^2), about -96 dB for L = 256.
constexpr int kPhases = 256;
// History and look-ahead ring, in frames: holds the widest kernel (2 x 512)
// plus a pull chunk with room to spare. A power of two for masking.
constexpr int kRing = 4096;
constexpr int64_t kRingMask = kRing - 1;
constexpr int kPullChunk = 256;
constexpr int kMaxRadius = static_cast<int>(WaveResampler::kHalfTaps * WaveResampler::kMaxScale);
// Steady steps up to this (pitch up to +100 %) use polyphase rows built for
// the step, rebuilt when it changes; faster or changing steps evaluate the
// kernel tap by tap. Rows of up to 128 taps, padded to a multiple of 8.
constexpr double kMaxRowScale = 2.0;
constexpr int kMaxRowTaps = static_cast<int>(2 * WaveResampler::kHalfTaps * kMaxRowScale);

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The unit kernel at distance x (in source frames), zero outside |x| < kHalfTaps.
double Kernel(double x) {
  const double half = WaveResampler::kHalfTaps;
  if (std::fabs(x) >= half) return 0.0;
  const double t = kCutoff * x;
  const double sinc = (t == 0.0) ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
  const double r = x / half;
  return kCutoff * sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
}

struct Tables {
  // Polyphase rows for the unit kernel: row p holds the taps for the phase
  // p / kPhases, normalised to unit DC gain.
  std::vector<float> rows;  // (kPhases + 1) x kTaps
  // The kernel sampled kPhases times per frame from 0 to kHalfTaps (and zero
  // beyond, so a lookup at the very edge needs no test), for the widened
  // kernel of fast steps.
  std::vector<float> fine;

  Tables() : rows((kPhases + 1) * kTaps), fine(WaveResampler::kHalfTaps * kPhases + 2) {
    for (int p = 0; p <= kPhases; ++p) {
      const double phase = static_cast<double>(p) / kPhases;
      double sum = 0.0;
      double taps[kTaps];
      for (int k = 0; k < kTaps; ++k) {
        taps[k] = Kernel((k - (WaveResampler::kHalfTaps - 1)) - phase);
        sum += taps[k];
      }
      for (int k = 0; k < kTaps; ++k) rows[p * kTaps + k] = static_cast<float>(taps[k] / sum);
    }
    for (size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<float>(Kernel(static_cast<double>(i) / kPhases));
  }
};

const Tables& SharedTables() {
  static const Tables tables;
  return tables;
}

// Four-lane float vectors (SSE on x86-64, NEON on ARM) via the compiler's
// vector extension: the dot products below are most of the mixer's time.
typedef float V4 __attribute__((vector_size(16)));
inline V4 Load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline float Sum4(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Both channels through the taps `c`. Pre: n is a multiple of 8.
inline void Dot2(const float* c, const float* a, const float* b, int n, float* outA, float* outB) {
  V4 a0 = {}, a1 = {}, b0 = {}, b1 = {};
  for (int k = 0; k < n; k += 8) {
    const V4 c0 = Load4(c + k), c1 = Load4(c + k + 4);
    a0 += c0 * Load4(a + k);
    a1 += c1 * Load4(a + k + 4);
    b0 += c0 * Load4(b + k);
    b1 += c1 * Load4(b + k + 4);
  }
  *outA = Sum4(a0 + a1);
  *outB = Sum4(b0 + b1);
}

// Both channels through the taps interpolated between two polyphase rows,
// in one pass. Pre: n is a multiple of 8.
inline void RowsDot2(const float* r0, const float* r1, float w, const float* a, const float* b, int n, float* outA,
                     float* outB) {
  const V4 wv = {w, w, w, w};
  V4 a0 = {}, a1 = {}, b0 = {}, b1 = {};
  for (int k = 0; k < n; k += 8) {
    const V4 p0 = Load4(r0 + k), p1 = Load4(r0 + k + 4);
    const V4 c0 = p0 + wv * (Load4(r1 + k) - p0), c1 = p1 + wv * (Load4(r1 + k + 4) - p1);
    a0 += c0 * Load4(a + k);
    a1 += c1 * Load4(a + k + 4);
    b0 += c0 * Load4(b + k);
    b1 += c1 * Load4(b + k + 4);
  }
  *outA = Sum4(a0 + a1);
  *outB = Sum4(b0 + b1);
}

// The unit kernel at |x| from the fine table. Pre: x >= 0.
inline float FineKernel(const float* fine, float x) {
  const int last = WaveResampler::kHalfTaps * kPhases;
  const int i = std::min(static_cast<int>(x), last);
  const float w = x - static_cast<float>(i);
  return fine[i] + w * (fine[i + 1] - fine[i]);
}

}  // namespace

struct WaveResampler::Impl {
  const Tables& tables = SharedTables();
  // Each channel twice over (index i and i + kRing), so any window of up to
  // kRing frames is contiguous.
  std::vector<float> left = std::vector<float>(2 * kRing);
  std::vector<float> right = std::vector<float>(2 * kRing);
  std::vector<float> coefs = std::vector<float>(2 * kMaxRadius + 8);
  std::vector<float> scaledRows = std::vector<float>((kPhases + 1) * kMaxRowTaps);
  double rowScale = 0.0;  // the scale scaledRows were built for (0 = none)
  int rowRadius = 0;
  int rowTaps = 0;
  float pullLeft[kPullChunk];
  float pullRight[kPullChunk];
  int64_t written = 0;  // source frames stored so far (absolute index of the next)
  int64_t index = 0;    // whole part of the play position
  double phase = 0.0;   // fractional part, 0 <= phase < 1
  double lastStep = -1.0;

  // Pulls until frames [.., end) are stored, keeping the window that starts at
  // `oldest`. Returns: false when the source ran dry first.
  bool Ensure(int64_t end, int64_t oldest, FrameSource& source) {
    while (written < end) {
      const int64_t space = kRing - (written - oldest);
      const int want = static_cast<int>(std::min<int64_t>({space, kPullChunk, std::max<int64_t>(end - written, 64)}));
      if (want <= 0) return false;
      const int got = source.Pull(pullLeft, pullRight, want);
      for (int i = 0; i < got; ++i) {
        const int64_t at = (written + i) & kRingMask;
        left[at] = left[at + kRing] = pullLeft[i];
        right[at] = right[at + kRing] = pullRight[i];
      }
      written += got;
      if (got < want) return written >= end;
    }
    return true;
  }

  // Pre: step > 0, so the phase stays non-negative and truncation is floor.
  void Advance(double step) {
    phase += step;
    const auto whole = static_cast<int64_t>(phase);
    index += whole;
    phase -= static_cast<double>(whole);
  }

  // One output frame at the current position with the unit kernel.
  void UnitFrame(float* outL, float* outR) {
    const double p = phase * kPhases;
    const int row = std::min(static_cast<int>(p), kPhases - 1);
    const float* r0 = &tables.rows[row * kTaps];
    const int64_t base = (index - (kHalfTaps - 1)) & kRingMask;
    RowsDot2(r0, r0 + kTaps, static_cast<float>(p - row), &left[base], &right[base], kTaps, outL, outR);
  }

  // Polyphase rows of the kernel widened by `scale`, each normalised.
  void BuildRows(double scale) {
    rowScale = scale;
    rowRadius = static_cast<int>(std::ceil(kHalfTaps * scale));
    rowTaps = (2 * rowRadius + 7) / 8 * 8;
    const float inv = static_cast<float>(kPhases / scale);
    for (int p = 0; p <= kPhases; ++p) {
      float* row = &scaledRows[p * rowTaps];
      const double phaseAt = static_cast<double>(p) / kPhases;
      float sum = 0.0f;
      for (int k = 0; k < rowTaps; ++k) {
        row[k] = k < 2 * rowRadius ? FineKernel(tables.fine.data(),
                                                std::fabs(static_cast<float>(((k - (rowRadius - 1)) - phaseAt)) * inv))
                                   : 0.0f;
        sum += row[k];
      }
      for (int k = 0; k < rowTaps; ++k) row[k] /= sum;
    }
  }

  void ScaledRowFrame(float* outL, float* outR) {
    const double p = phase * kPhases;
    const int row = std::min(static_cast<int>(p), kPhases - 1);
    const float* r0 = &scaledRows[row * rowTaps];
    const int64_t base = (index - (rowRadius - 1)) & kRingMask;
    RowsDot2(r0, r0 + rowTaps, static_cast<float>(p - row), &left[base], &right[base], rowTaps, outL, outR);
  }

  // One output frame with the kernel widened by `scale` (> 1), which moves the
  // cutoff down with the output's Nyquist frequency.
  void WideFrame(double scale, int radius, float* outL, float* outR) {
    const float inv = static_cast<float>(kPhases / scale);
    const float* fine = tables.fine.data();
    float* c = coefs.data();
    float sum = 0.0f;
    const int taps = (2 * radius + 7) / 8 * 8;
    const float x0 = static_cast<float>((-(radius - 1) - phase) * inv);
    for (int k = 0; k < 2 * radius; ++k) {
      c[k] = FineKernel(fine, std::fabs(x0 + inv * k));
      sum += c[k];
    }
    std::fill(c + 2 * radius, c + taps, 0.0f);
    const float norm = sum != 0.0f ? 1.0f / sum : 0.0f;
    const int64_t base = (index - (radius - 1)) & kRingMask;
    float l, r;
    Dot2(c, &left[base], &right[base], taps, &l, &r);
    *outL = l * norm;
    *outR = r * norm;
  }
};

WaveResampler::WaveResampler() : impl_(std::make_unique<Impl>()) {}
WaveResampler::~WaveResampler() = default;

void WaveResampler::Reset() {
  Impl& s = *impl_;
  std::fill(s.left.begin(), s.left.end(), 0.0f);
  std::fill(s.right.begin(), s.right.end(), 0.0f);
  s.written = 0;
  s.index = 0;
  s.phase = 0.0;
  s.lastStep = -1.0;
}

double WaveResampler::Phase() const { return impl_->phase; }

int WaveResampler::Render(float* left, float* right, int frames, double step, FrameSource& source) {
  Impl& s = *impl_;
  if (frames <= 0) return 0;
  step = std::clamp(step, kMinStep, kMaxStep);
  const double from = s.lastStep < 0 ? step : s.lastStep;
  s.lastStep = step;

  if (from == 1.0 && step == 1.0 && s.phase == 0.0) {
    // Whole frames at unit step: a plain copy, bit-exact.
    int done = 0;
    while (done < frames) {
      if (!s.Ensure(s.index + 1, s.index - kMaxRadius, source)) break;
      const int n = static_cast<int>(std::min<int64_t>(frames - done, s.written - s.index));
      const int64_t at = s.index & kRingMask;
      std::memcpy(left + done, &s.left[at], n * sizeof(float));
      std::memcpy(right + done, &s.right[at], n * sizeof(float));
      s.index += n;
      done += n;
    }
    return done;
  }

  // Back at unit step off a whole frame: glide the position onto the next or
  // previous whole frame over this period (at most half a frame, a pitch
  // change under 0.2 %), so that pass-through resumes.
  double glide = 0.0;
  if (from == 1.0 && step == 1.0) glide = ((s.phase >= 0.5) ? 1.0 - s.phase : -s.phase) / frames;

  if (from == step) {
    // A steady step: the kernel is chosen once for the whole period.
    const double scale = std::clamp(step, 1.0, kMaxScale);
    const double advance = step + glide;
    if (scale == 1.0) {
      for (int j = 0; j < frames; ++j) {
        if (s.written <= s.index + kHalfTaps && !s.Ensure(s.index + kHalfTaps + 1, s.index - kMaxRadius, source)) {
          return j;
        }
        s.UnitFrame(&left[j], &right[j]);
        s.Advance(advance);
      }
    } else if (scale <= kMaxRowScale) {
      if (scale != s.rowScale) s.BuildRows(scale);
      for (int j = 0; j < frames; ++j) {
        if (s.written <= s.index + s.rowRadius && !s.Ensure(s.index + s.rowRadius + 1, s.index - kMaxRadius, source)) {
          return j;
        }
        s.ScaledRowFrame(&left[j], &right[j]);
        s.Advance(advance);
      }
    } else {
      const int radius = static_cast<int>(std::ceil(kHalfTaps * scale));
      for (int j = 0; j < frames; ++j) {
        if (!s.Ensure(s.index + radius + 1, s.index - kMaxRadius, source)) return j;
        s.WideFrame(scale, radius, &left[j], &right[j]);
        s.Advance(advance);
      }
    }
  } else {
    // A changing step: the kernel follows it frame by frame.
    for (int j = 0; j < frames; ++j) {
      const double now = from + (step - from) * j / frames;
      const double scale = std::clamp(now, 1.0, kMaxScale);
      if (scale == 1.0) {
        if (!s.Ensure(s.index + kHalfTaps + 1, s.index - kMaxRadius, source)) return j;
        s.UnitFrame(&left[j], &right[j]);
      } else {
        const int radius = static_cast<int>(std::ceil(kHalfTaps * scale));
        if (!s.Ensure(s.index + radius + 1, s.index - kMaxRadius, source)) return j;
        s.WideFrame(scale, radius, &left[j], &right[j]);
      }
      s.Advance(from + (step - from) * (j + 1) / frames);
    }
  }
  if (glide != 0.0) {
    // Rounding may leave a hair off the whole frame the glide aimed at.
    if (s.phase > 0.5) s.index += 1;
    s.phase = 0.0;
  }
  return frames;
}

}  // namespace platform
