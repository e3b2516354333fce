#include "audio/track_tempo_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Frames: a Hann window of about 23 ms (1024 samples at 44.1 or 48 kHz) every
// quarter window: 172 frames per second at 44.1 kHz, 5.8 ms apart.
constexpr double kWindowSeconds = 0.023;
constexpr int kHopsPerWindow = 4;

// Sub-bands (Hz) whose log energies are differenced; they group into four bands:
// kick (30-150), snare body and bass (150-600), snare and chords (600-4000),
// cymbals (4000-16000).
constexpr std::array<double, 13> kSubBandEdgesHz = {30,   90,   150,  250,  400,   600,  1000,
                                                    1600, 2500, 4000, 6300, 10000, 16000};
constexpr std::array<int, 12> kBandOfSubBand = {0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
constexpr int kBands = 4;
// How much each band tells where the beats are: cymbals play on every
// subdivision, so they count little when choosing between related pulses.
constexpr std::array<float, kBands> kStructureWeights = {1.5f, 0.8f, 0.8f, 0.2f};
// Energies are scaled so that a full-scale sine is 1; this puts the knee of the
// log at -40 dB, below which a band's changes hardly count.
constexpr double kLogKnee = 1e4;
// Each band's onset strength is taken above its mean over +-0.25 s.
constexpr double kTrendSeconds = 0.25;
// A beat's onset may sit a frame or two off the grid (the window's own spread).
constexpr double kBeatToleranceSeconds = 0.012;

// The autocorrelation's range. Its peaks at every multiple of the beat are
// about equal (a bar's pattern repeats); any of them serves, as the walk
// below settles the beat, but above 60 BPM no multiple of three beats of a
// dance track (kMinBpm and up) can win.
constexpr double kMinSearchBpm = 60, kMaxSearchBpm = 240;
// The fit searches +-1 % around the autocorrelation's period (its lag is whole
// frames, interpolated: about +-0.3 % at 80 frames).
constexpr double kSearchSpread = 0.01;
constexpr size_t kPeriodCandidates = 4;  // the strongest autocorrelation peaks tried
// The last fit, at the chosen beat, only polishes: the first has the period.
constexpr double kFinalSpread = 0.002;
// Harmonics of the beat up to 12 Hz take part in the fit: the sixteenths of a
// 180 BPM track, the rhythm that pins the timing down most.
constexpr double kHarmonicLimitHz = 12;

// The walk from a slow pulse to the beat: a faster pulse is taken while its
// other beats stand out at least this much, relative to its strongest ones.
constexpr double kComparableStrength = 0.4;
// Halving the period adds one class of beats, the off-beats, where cymbals
// and bass often play: it needs clearer beats there than a split of a bar
// into three or four, whose added beats are several.
constexpr double kComparableHalves = 0.55;
constexpr int kMinPulses = 8;  // the slowest pulse still needs this many over the track
// A bar lasts 4 beats: 1.3 s at 180 BPM, 3.2 s at 75; the start may span two.
constexpr double kMinBarSeconds = 1.2, kMaxBarSeconds = 6.5;
// The bar in periods of the strongest pulse, for each relation that pulse may
// have to the beat (1, 1/2, 1/4, 1/3, 2, 2/3, 3/2, 4/3, 3/4, 5/2 and 1/6 of a
// beat): 4 beats over the relation.
constexpr std::array<double, 11> kBarsPerPeriod = {4, 8, 16, 12, 2, 6, 8.0 / 3, 3, 16.0 / 3, 8.0 / 5, 24};
// A bar that repeats within this share of the best is as good (the shortest wins).
constexpr double kStartMargin = 0.03;
// A split in three needs kick marks this much more even to win over one in two or four.
constexpr double kKickMargin = 0.1;
// The faster pulse's strongest beats keep this much of the slower pulse's.
constexpr double kKeepsStrongBeats = 0.8;
constexpr double kMaxWalkBpm = 400;  // never a beat faster than this
// The best phase of any grid over noise stands out a little (about 0.06): a
// beat stands out far more (0.35 and up with drums).
constexpr double kMinConfidence = 0.2;
// The snares settle the octave when they sound this clearly (a mark, 0 ... 1)
// and this much more on one of the two grids.
constexpr double kMinSnare = 0.1, kSnareLead = 1.5;
constexpr double kFloorKick = 0.8;  // a kick on the off-beats this strong is one on every beat
// The octave check runs before the last polish: an octave this far outside the
// range still counts as inside.
constexpr double kEdgeBpm = 0.5;

double Mean(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// Returns: the mean of v[f] x v[f + lag] over the frames where both exist.
double LagProduct(const std::vector<float>& v, size_t lag) {
  if (lag >= v.size()) return 0;
  double sum = 0;
  for (size_t f = 0; f + lag < v.size(); ++f) sum += static_cast<double>(v[f]) * v[f + lag];
  return sum / static_cast<double>(v.size() - lag);
}

// Calls visit(k, frame) for the frames phase + k x period (rounded) inside `frames`.
template <class Visit>
void ForEachOnGrid(size_t frames, double phase, double period, Visit visit) {
  for (size_t k = 0;; ++k) {
    const auto at = static_cast<size_t>(std::lround(phase + static_cast<double>(k) * period));
    if (at >= frames) return;
    visit(k, at);
  }
}

// Returns: the mean height of the local maxima of `v` above `floor`, 0 when none.
double MeanPeak(const std::vector<float>& v, double floor) {
  double sum = 0;
  size_t peaks = 0;
  for (size_t f = 1; f + 1 < v.size(); ++f) {
    if (v[f] > floor && v[f] > v[f - 1] && v[f] >= v[f + 1]) sum += v[f], ++peaks;
  }
  return peaks > 0 ? sum / static_cast<double>(peaks) : 0.0;
}

// Each frame takes the largest value within `reach` frames, the tolerance of
// a beat's place. With `saturate`, heights saturate at about the height of a
// typical onset (h / (h + typical)): whether a beat is marked then matters
// more than how loud, so a snare at half the kick's height still marks a beat
// nearly as well.
std::vector<float> Marks(const std::vector<float>& v, size_t reach, bool saturate) {
  const size_t count = v.size();
  double typical = MeanPeak(v, 0);
  if (typical <= 0) typical = 1;
  std::vector<float> marks(count);
  for (size_t f = 0; f < count; ++f) {
    const size_t lo = f > reach ? f - reach : 0, hi = std::min(count, f + reach + 1);
    const float height = *std::max_element(v.begin() + static_cast<long>(lo), v.begin() + static_cast<long>(hi));
    marks[f] = saturate ? static_cast<float>(height / (height + typical)) : height;
  }
  return marks;
}

}  // namespace

// A real FFT of a fixed power-of-two size: the N real samples packed as N/2
// complex values, a radix-2 transform, then the two halves untangled.
class TrackTempoEstimator::Spectrum {
 public:
  explicit Spectrum(int size) : n_(size), m_(size / 2), re_(m_), im_(m_), bitReverse_(m_), cos_(m_), sin_(m_) {
    int bits = 0;
    while ((1 << bits) < m_) ++bits;
    for (int i = 0; i < m_; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      bitReverse_[static_cast<size_t>(i)] = r;
    }
    for (int k = 0; k < m_; ++k) {
      cos_[static_cast<size_t>(k)] = static_cast<float>(std::cos(2 * kPi * k / n_));
      sin_[static_cast<size_t>(k)] = static_cast<float>(std::sin(2 * kPi * k / n_));
    }
  }

  // Pre: in holds size() values. Post: power[k] = |X[k]|^2 for k = 0 ... size()/2.
  void Power(const float* in, float* power) {
    for (int i = 0; i < m_; ++i) {
      const auto r = static_cast<size_t>(bitReverse_[static_cast<size_t>(i)]);
      re_[r] = in[2 * i];
      im_[r] = in[2 * i + 1];
    }
    for (int half = 1; half < m_; half *= 2) {
      const int stride = m_ / half;  // e^(-2 pi i j / (2 half)) is entry j x stride of the size-n_ table
      for (int start = 0; start < m_; start += 2 * half) {
        for (int j = 0; j < half; ++j) {
          const auto t = static_cast<size_t>(j * stride);
          const float wr = cos_[t], wi = -sin_[t];
          const auto a = static_cast<size_t>(start + j), b = a + static_cast<size_t>(half);
          const float xr = re_[b] * wr - im_[b] * wi, xi = re_[b] * wi + im_[b] * wr;
          re_[b] = re_[a] - xr;
          im_[b] = im_[a] - xi;
          re_[a] += xr;
          im_[a] += xi;
        }
      }
    }
    // X[k] = (Z[k] + conj Z[m-k]) / 2 - i e^(-2 pi i k / n) (Z[k] - conj Z[m-k]) / 2.
    power[0] = (re_[0] + im_[0]) * (re_[0] + im_[0]);
    power[m_] = (re_[0] - im_[0]) * (re_[0] - im_[0]);
    for (int k = 1; k < m_; ++k) {
      const auto a = static_cast<size_t>(k), b = static_cast<size_t>(m_ - k);
      const float er = 0.5f * (re_[a] + re_[b]), ei = 0.5f * (im_[a] - im_[b]);
      const float orr = 0.5f * (im_[a] + im_[b]), oi = -0.5f * (re_[a] - re_[b]);
      const float wr = cos_[a], wi = -sin_[a];
      const float xr = er + orr * wr - oi * wi, xi = ei + orr * wi + oi * wr;
      power[k] = xr * xr + xi * xi;
    }
  }

 private:
  const int n_, m_;
  std::vector<float> re_, im_;
  std::vector<int> bitReverse_;
  std::vector<float> cos_, sin_;
};

TrackTempoEstimator::TrackTempoEstimator() = default;
TrackTempoEstimator::~TrackTempoEstimator() = default;

void TrackTempoEstimator::MakeEnvelopes(const int16_t* pcm, size_t frames, int channels, int sampleRate) {
  const int window = 1 << static_cast<int>(std::lround(std::log2(sampleRate * kWindowSeconds)));
  const int hop = window / kHopsPerWindow;
  framesPerSecond_ = static_cast<double>(sampleRate) / hop;
  const size_t count = frames / static_cast<size_t>(hop) + 1;

  // The bins of each sub-band; a sub-band without bins (low rates) stays silent.
  std::array<std::pair<int, int>, kBandOfSubBand.size()> bins{};
  for (size_t s = 0; s < bins.size(); ++s) {
    const auto bin = [&](double hz) {
      return std::clamp(static_cast<int>(std::ceil(hz * window / sampleRate)), 1, window / 2 + 1);
    };
    bins[s] = {bin(kSubBandEdgesHz[s]), bin(kSubBandEdgesHz[s + 1])};
  }

  Spectrum spectrum(window);
  std::vector<float> hann(static_cast<size_t>(window)), in(static_cast<size_t>(window)),
      power(static_cast<size_t>(window / 2 + 1));
  for (int i = 0; i < window; ++i)
    hann[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * i / window));
  // |X|^2 of a full-scale sine under a Hann window is (n/4)^2.
  const float scale = static_cast<float>(kLogKnee * 16.0 / (static_cast<double>(window) * window));
  const float toFloat = 1.0f / (32768.0f * static_cast<float>(channels));

  std::array<std::vector<float>, kBands> bands;
  for (auto& b : bands) b.assign(count, 0.0f);
  std::array<float, kBandOfSubBand.size()> last{};
  for (size_t f = 0; f < count; ++f) {
    // The window is centred on the frame's time; outside the track it reads silence.
    const int64_t first = static_cast<int64_t>(f) * hop - window / 2;
    for (int i = 0; i < window; ++i) {
      const int64_t at = first + i;
      float v = 0;
      if (at >= 0 && static_cast<size_t>(at) < frames) {
        const int16_t* s = pcm + static_cast<size_t>(at) * static_cast<size_t>(channels);
        v = channels == 2 ? static_cast<float>(s[0]) + static_cast<float>(s[1]) : static_cast<float>(s[0]);
      }
      in[static_cast<size_t>(i)] = v * toFloat * hann[static_cast<size_t>(i)];
    }
    spectrum.Power(in.data(), power.data());
    for (size_t s = 0; s < bins.size(); ++s) {
      float energy = 0;
      for (int k = bins[s].first; k < bins[s].second; ++k) energy += power[static_cast<size_t>(k)];
      const float level = std::log1p(energy * scale);
      if (f > 0 && level > last[s]) bands[static_cast<size_t>(kBandOfSubBand[s])][f] += level - last[s];
      last[s] = level;
    }
  }

  // Each band above its own local mean only: a dense or noisy passage does not
  // lift every frame of it, and a loud kick does not hide the snare after it.
  const auto detrend = [&](std::vector<float>& v) {
    const auto reach = static_cast<size_t>(std::max(1.0, kTrendSeconds * framesPerSecond_));
    std::vector<double> prefix(count + 1, 0.0);
    for (size_t f = 0; f < count; ++f) prefix[f + 1] = prefix[f] + v[f];
    for (size_t f = 0; f < count; ++f) {
      const size_t lo = f > reach ? f - reach : 0, hi = std::min(count, f + reach + 1);
      const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
      v[f] = std::max(0.0f, static_cast<float>(v[f] - mean));
    }
  };
  for (auto& band : bands) detrend(band);

  // Each band counts by the height of its own onsets (the mean of its peaks
  // above its mean), so a kick and a snare weigh alike however loud or dense
  // their bands are.
  std::vector<float> all(count, 0.0f);
  structure_.assign(count, 0.0f);
  for (int b = 0; b < kBands; ++b) {
    std::vector<float>& band = bands[static_cast<size_t>(b)];
    const double height = MeanPeak(band, Mean(band));
    if (height <= 0) continue;
    const auto norm = static_cast<float>(1.0 / height);
    for (size_t f = 0; f < count; ++f) {
      band[f] *= norm;
      all[f] += band[f];
      structure_[f] += band[f] * kStructureWeights[static_cast<size_t>(b)];
    }
  }

  const auto reach = static_cast<size_t>(std::lround(kBeatToleranceSeconds * framesPerSecond_));
  peakWindow_ = Marks(structure_, reach, true);
  // The kick's own height: a snare's low end or a bass note rise in its band too, but far less.
  kickMarks_ = Marks(bands[0], reach, false);
  // A snare or clap is noise across the mids and the highs at once, without
  // the low end of a kick (whose click is as broad); a hi-hat is highs only.
  std::vector<float> snare(count);
  for (size_t f = 0; f < count; ++f) snare[f] = std::max(0.0f, std::sqrt(bands[2][f] * bands[3][f]) - bands[0][f]);
  snareMarks_ = Marks(snare, reach, true);

  // Onsets: local maxima above half the mean, placed between frames by a parabola.
  const double mean = Mean(all);
  onsets_.clear();
  for (size_t f = 2; f + 2 < count; ++f) {
    const float v = all[f];
    if (v <= 0.5 * mean || v <= all[f - 1] || v < all[f + 1] || v <= all[f - 2] || v < all[f + 2]) continue;
    const double a = all[f - 1], c = all[f + 1], curve = a - 2.0 * v + c;
    const double shift = curve < 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    onsets_.push_back({(static_cast<double>(f) + shift) / framesPerSecond_, v});
  }
}

std::vector<double> TrackTempoEstimator::StrongestPeriods() const {
  const size_t count = structure_.size();
  const auto lo = static_cast<size_t>(std::floor(60.0 * framesPerSecond_ / kMaxSearchBpm));
  const auto hi = static_cast<size_t>(std::ceil(60.0 * framesPerSecond_ / kMinSearchBpm));
  if (lo < 2 || hi + 2 >= count) return {};
  std::vector<double> r(hi + 2, 0.0);
  for (size_t lag = lo - 1; lag <= hi + 1; ++lag) r[lag] = LagProduct(structure_, lag);
  std::vector<std::pair<double, double>> peaks;  // strength, interpolated lag
  for (size_t lag = lo; lag <= hi; ++lag) {
    if (r[lag] <= 0 || r[lag] <= r[lag - 1] || r[lag] < r[lag + 1]) continue;
    const double curve = r[lag - 1] - 2 * r[lag] + r[lag + 1];
    const double shift = curve < 0 ? std::clamp(0.5 * (r[lag - 1] - r[lag + 1]) / curve, -0.5, 0.5) : 0.0;
    peaks.push_back({r[lag], static_cast<double>(lag) + shift});
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<double> periods;
  for (size_t i = 0; i < peaks.size() && i < kPeriodCandidates; ++i) periods.push_back(peaks[i].second);
  return periods;
}

int TrackTempoEstimator::HarmonicsOf(double hz) { return std::max(1, static_cast<int>(kHarmonicLimitHz / hz)); }

double TrackTempoEstimator::PulseFit(double hz, int harmonics) const {
  constexpr int kMaxHarmonics = 32;
  harmonics = std::clamp(harmonics, 1, kMaxHarmonics);
  std::array<double, kMaxHarmonics> re{}, im{};
  double total = 0;
  for (const Onset& o : onsets_) {
    double cycles = hz * o.seconds;
    cycles -= std::floor(cycles);
    const double c = std::cos(2 * kPi * cycles), s = -std::sin(2 * kPi * cycles);
    double zr = o.strength, zi = 0;
    for (int h = 0; h < harmonics; ++h) {
      const double nr = zr * c - zi * s;
      zi = zr * s + zi * c;
      zr = nr;
      re[static_cast<size_t>(h)] += zr;
      im[static_cast<size_t>(h)] += zi;
    }
    total += o.strength;
  }
  if (total <= 0) return 0;
  double sum = 0;
  for (int h = 0; h < harmonics; ++h) {
    sum += re[static_cast<size_t>(h)] * re[static_cast<size_t>(h)] +
           im[static_cast<size_t>(h)] * im[static_cast<size_t>(h)];
  }
  return sum / (total * total * harmonics);
}

double TrackTempoEstimator::RefineBeatHz(double hz, double spread) const {
  // The fit's peak is about 1 / (harmonics x length) wide; the grid steps a
  // quarter of that, then a golden-section search closes in.
  const double span = std::max(seconds_, 1.0);
  const int harmonics = HarmonicsOf(hz);
  const double step = 1.0 / (4.0 * harmonics * span);
  double best = hz, bestFit = -1;
  for (double f = hz * (1 - spread) - step; f <= hz * (1 + spread) + step; f += step) {
    const double fit = PulseFit(f, harmonics);
    if (fit > bestFit) bestFit = fit, best = f;
  }
  double lo = best - step, hi = best + step;
  constexpr double kGolden = 0.6180339887498949;
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double fa = PulseFit(a, harmonics), fb = PulseFit(b, harmonics);
  for (int i = 0; i < 30; ++i) {
    if (fa > fb) {
      hi = b, b = a, fb = fa;
      a = hi - kGolden * (hi - lo);
      fa = PulseFit(a, harmonics);
    } else {
      lo = a, a = b, fa = fb;
      b = lo + kGolden * (hi - lo);
      fb = PulseFit(b, harmonics);
    }
  }
  const double found = 0.5 * (lo + hi);
  return PulseFit(found, harmonics) >= bestFit ? found : best;
}

namespace {

// Returns: the mean of `v` at phase + k x period, k = 0, 1, ... while inside.
double GridMean(const std::vector<float>& v, double phase, double period) {
  double sum = 0;
  size_t count = 0;
  ForEachOnGrid(v.size(), phase, period, [&](size_t, size_t at) { sum += v[at], ++count; });
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// Returns: how alike `v` is to itself `lag` frames later: the mean product,
// the best of the whole lags next to `lag`, over the mean square.
double SelfSimilarity(const std::vector<float>& v, double lag) {
  const double zero = LagProduct(v, 0);
  if (zero <= 0) return 0;
  double best = 0;
  const auto centre = static_cast<size_t>(std::lround(lag));
  for (size_t at = centre > 0 ? centre - 1 : 0; at <= centre + 1; ++at) best = std::max(best, LagProduct(v, at));
  return best / zero;
}

// Returns: the phase (whole frames, 0 ... period) whose grid has the largest mean, and that mean.
std::pair<double, double> BestPhase(const std::vector<float>& v, double period) {
  double bestPhase = 0, best = -1;
  for (double phase = 0; phase < period; phase += 1) {
    const double mean = GridMean(v, phase, period);
    if (mean > best) best = mean, bestPhase = phase;
  }
  return {bestPhase, best};
}

// The beats of a pulse at its own best phase, sorted into `classes` by their
// place in the slower pulse (k mod classes), each class's mean above the
// background.
struct Classes {
  double strongest = 0;  // the strongest class's mean
  double evenness = 0;   // the other classes' mean over the strongest: 1 all alike, 0 one sounds
  double halves = 1;     // with four classes: the weaker of the pairs {0, 2} and {1, 3} over the stronger
};

Classes SortBeats(const std::vector<float>& v, double period, int classes, double background) {
  const double phase = BestPhase(v, period).first;
  std::array<double, 4> sum{};
  std::array<size_t, 4> count{};
  ForEachOnGrid(v.size(), phase, period, [&](size_t k, size_t at) {
    sum[k % static_cast<size_t>(classes)] += v[at];
    ++count[k % static_cast<size_t>(classes)];
  });
  Classes out;
  size_t strongest = 0;
  for (size_t c = 0; c < static_cast<size_t>(classes); ++c) {
    if (count[c] == 0) return out;
    sum[c] = std::max(0.0, sum[c] / static_cast<double>(count[c]) - background);
    if (sum[c] > sum[strongest]) strongest = c;
  }
  out.strongest = sum[strongest];
  if (out.strongest <= 0) return out;
  double others = 0;
  for (size_t c = 0; c < static_cast<size_t>(classes); ++c) others += c == strongest ? 0 : sum[c];
  out.evenness = others / (classes - 1) / out.strongest;
  if (classes == 4) {
    const double even = sum[0] + sum[2], odd = sum[1] + sum[3];
    out.halves = std::min(even, odd) / std::max(even, odd);
  }
  return out;
}

}  // namespace

double TrackTempoEstimator::ChooseBeatPeriod(double period) const {
  const double frames = static_cast<double>(peakWindow_.size());
  const double background = Mean(peakWindow_);

  // The slow pulse to start from is the bar (or two): the period, among the
  // bar lengths `period` may relate to, over which the rhythm repeats itself
  // best. The beat is a whole fraction of it, so the walk can reach it from
  // there whichever relation of the beat `period` is.
  std::vector<std::pair<double, double>> bars;  // length, how well the rhythm repeats over it
  double best = 0;
  for (double ratio : kBarsPerPeriod) {
    const double candidate = ratio * period;
    const double seconds = candidate / framesPerSecond_;
    if (seconds < kMinBarSeconds || seconds > kMaxBarSeconds || frames / candidate < kMinPulses) continue;
    bars.push_back({candidate, SelfSimilarity(structure_, candidate)});
    best = std::max(best, bars.back().second);
  }
  // Two bars repeat as well as one: the shortest that repeats about as well as the best.
  double pulse = 0;
  for (const auto& [length, repeats] : bars) {
    if (repeats >= best * (1 - kStartMargin) && (pulse == 0 || length < pulse)) pulse = length;
  }
  if (pulse == 0) return period;
  double contrast = BestPhase(peakWindow_, pulse).second - background;

  // The walk: split the pulse in four, three or two while the faster pulse's
  // beats are comparable; in four rather than two when both pass. When a split
  // in three passes as well, the kick decides: the split whose beats the kick
  // marks more evenly wins (stabs or a bass line may be as even in another
  // relation; the kick is the beat).
  const double kickBackground = Mean(kickMarks_);
  for (;;) {
    double binary = 0, binaryStrongest = 0, ternary = 0, ternaryStrongest = 0;
    for (int split : {4, 3, 2}) {
      const double faster = pulse / split;
      if (60.0 * framesPerSecond_ / faster > kMaxWalkBpm || (split == 2 && binary > 0)) continue;
      const Classes beats = SortBeats(peakWindow_, faster, split, background);
      // The faster pulse must keep the slow one's strong beats (a pulse beside
      // them can be even and weak) and add beats of comparable strength.
      // A split in four passes as two halvings: the pairs of beats {1, 3} and
      // {2, 4} must be as comparable as the halves of a halving.
      const double needed = split == 2 ? kComparableHalves : kComparableStrength;
      if (beats.strongest < kKeepsStrongBeats * contrast || beats.evenness < needed ||
          beats.halves < kComparableHalves) {
        continue;
      }
      (split == 3 ? ternary : binary) = faster;
      (split == 3 ? ternaryStrongest : binaryStrongest) = beats.strongest;
    }
    if (binary > 0 && ternary > 0) {
      const int binarySplit = static_cast<int>(std::lround(pulse / binary));
      const double binaryKick = SortBeats(kickMarks_, binary, binarySplit, kickBackground).evenness;
      const double ternaryKick = SortBeats(kickMarks_, ternary, 3, kickBackground).evenness;
      if (ternaryKick > binaryKick + kKickMargin) binary = 0;
    }
    const double next = binary > 0 ? binary : ternary;
    if (next == 0) break;
    contrast = binary > 0 ? binaryStrongest : ternaryStrongest;
    pulse = next;
  }
  return pulse;
}

int TrackTempoEstimator::BackbeatOctave(double period) const {
  // The faster reading's beats, at their best phase, in two classes: the slow
  // reading's beats (1 and 3 of the faster) and its off-beats (2 and 4).
  const double fast = period / 2;
  const double phase = BestPhase(peakWindow_, fast).first;
  double kick[2], snare[2];
  for (int c = 0; c < 2; ++c) {
    kick[c] = GridMean(kickMarks_, phase + c * fast, period);
    snare[c] = GridMean(snareMarks_, phase + c * fast, period);
  }
  // A kick on both (four on the floor) is the faster beat.
  if (std::min(kick[0], kick[1]) >= kFloorKick * std::max(kick[0], kick[1])) return 1;
  // Otherwise the snare: on the class without the kick it is the backbeat of
  // the faster reading; with the kick, both sound on the slower one's beats.
  const int withKick = kick[0] >= kick[1] ? 0 : 1;
  const double together = snare[withKick], apart = snare[1 - withKick];
  if (std::max(together, apart) < kMinSnare) return 0;
  if (apart > kSnareLead * together) return 1;
  if (together > kSnareLead * apart) return -1;
  return 0;
}

TrackTempoEstimate TrackTempoEstimator::Estimate(const int16_t* pcm, size_t frames, int channels, int sampleRate) {
  TrackTempoEstimate result;
  structure_.clear();
  peakWindow_.clear();
  onsets_.clear();
  if (pcm == nullptr || (channels != 1 && channels != 2) || sampleRate < 4000 || sampleRate > 192000) return result;
  seconds_ = static_cast<double>(frames) / sampleRate;
  if (seconds_ < kMinSeconds) return result;

  MakeEnvelopes(pcm, frames, channels, sampleRate);
  // Of the strongest periodicities, the one whose pulse train fits every
  // onset of the track best (a pulse that only a few of the rhythm's sounds
  // repeat at, say every ten sixteenths, fits the rest poorly).
  double hz = 0, bestFit = 0;
  for (double period : StrongestPeriods()) {
    const double refined = RefineBeatHz(framesPerSecond_ / period, kSearchSpread);
    const double fit = PulseFit(refined, HarmonicsOf(refined));
    if (fit > bestFit) bestFit = fit, hz = refined;
  }
  if (hz <= 0 || onsets_.empty()) return result;
  double beat = ChooseBeatPeriod(framesPerSecond_ / hz);
  double bpm = 60.0 * framesPerSecond_ / beat;
  while (bpm < kMinBpm) bpm *= 2;
  while (bpm > kMaxBpm) bpm /= 2;
  // Where both octaves fit the range, the snares decide: on the off-beats of
  // the slower reading (drum and bass, breaks) the faster is the beat; on its
  // beats (hip-hop) the slower is.
  // (The tempo is not polished yet: an octave a hair outside the range counts as inside.)
  const bool fasterFits = bpm * 2 <= kMaxBpm + kEdgeBpm, slowerFits = bpm / 2 >= kMinBpm - kEdgeBpm;
  if (fasterFits || slowerFits) {
    const double slow = fasterFits ? bpm : bpm / 2;
    const int backbeat = BackbeatOctave(60.0 * framesPerSecond_ / slow);
    if (backbeat > 0) bpm = slow * 2;
    if (backbeat < 0) bpm = slow;
  }
  bpm = 60.0 * RefineBeatHz(bpm / 60.0, kFinalSpread);
  bpm = std::clamp(bpm, kMinBpm, kMaxBpm);  // a polish across the range's edge

  beat = 60.0 * framesPerSecond_ / bpm;
  const auto [firstBeat, strength] = BestPhase(peakWindow_, beat);
  const double background = Mean(peakWindow_);
  result.confidence = strength > 0 ? std::clamp(1.0 - background / strength, 0.0, 1.0) : 0.0;
  result.bpm = bpm;
  result.firstBeatS = firstBeat / framesPerSecond_;
  result.found = result.confidence >= kMinConfidence;
  return result;
}
