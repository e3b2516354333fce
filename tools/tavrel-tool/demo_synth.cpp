/*
 * Renders a whole stereo dance track, and a cover picture for it, from a plan and a seed.
 * RenderTrack first bakes the drum sounds into one-shot buffers, then walks the bars once, adding
 * drums, bass and pitched notes to three buses and a mono reverb send. After that it mixes sample
 * by sample with ducking, reverb and filters, brings the result to the target loudness under a
 * peak ceiling, and quantises it to interleaved 16-bit samples. The drum makers and the bar loop
 * draw from one random generator, so adding, removing or reordering a draw changes the sounds that
 * come after it. Loudness and TruePeaks serve both the mastering loop and the public meters.
 */
#include "tools/tavrel-tool/demo_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "tools/tavrel-tool/demo_random.h"

namespace demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Held as a double so that expressions such as i / kRate divide in floating point even when i is
// an integer.
constexpr double kRate = kSampleRate;
constexpr int kStepsPerBar = 16;  // sixteenth notes
// Drums alone at each end: room to beat-match, and the whole span the tempo
// analysis listens to (it has settled 29 s into a track).
constexpr double kIntroSeconds = 30.0;
// Multiples of four, like the intro, so each part begins on the first bar of the four-bar chord
// loop.
constexpr int kBuildBars = 8, kBreakBars = 8, kDropBars = 16;
constexpr int kRiserBars = 4;         // the noise sweep at the end of the break
constexpr double kTailSeconds = 2.0;  // after the last bar: the final hit and the reverb die away

// MIDI note 69 is 440 Hz and twelve steps double the frequency: note 45 is two octaves lower, 110
// Hz.
double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }
double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// A state-variable filter (trapezoidal integration: stable while the cutoff moves).
class Svf {
 public:
  // Changes the coefficients and leaves the state alone, so voices can call it in the middle of a
  // note to sweep the cutoff without a click. A new filter needs one call before its first Step,
  // because the zero coefficients give no low or band output.
  void Set(double hz, double q) {
    // The tangent runs to infinity at half the sample rate, so the cutoff is held below that, and
    // above zero.
    const double g = std::tan(kPi * std::clamp(hz, 10.0, 0.45 * kRate) / kRate);
    k_ = 1.0 / q;
    a1_ = 1.0 / (1.0 + g * (g + k_));
    a2_ = g * a1_;
    a3_ = g * a2_;
  }
  struct Out {
    double low, band, high;
  };
  // Advances the filter by one sample and returns all three outputs from the same state. Call it
  // once per sample and channel; a second call for the same sample would move the state on twice.
  Out Step(double v0) {
    const double v3 = v0 - ic2_;
    const double v1 = a1_ * ic1_ + a2_ * v3;
    const double v2 = ic2_ + a2_ * ic1_ + a3_ * v3;
    ic1_ = 2 * v1 - ic1_;
    ic2_ = 2 * v2 - ic2_;
    return {v2, v1, v0 - k_ * v1 - v2};
  }

 private:
  double k_ = 1, a1_ = 0, a2_ = 0, a3_ = 0, ic1_ = 0, ic2_ = 0;
};

// A band-limited sawtooth (polyBLEP), so high notes do not fold back.
class Saw {
 public:
  explicit Saw(double phase = 0) : phase_(phase) {}
  // Returns the value at the current phase, then moves the phase on by hz. The frequency may
  // differ from call to call.
  double Step(double hz) {
    const double dt = hz / kRate;
    double v = 2.0 * phase_ - 1.0;
    // The plain ramp jumps from 1 to -1 at the wrap; one sample on each side of it is bent to
    // round the step. At phase 0 the ramp gives -1, t is 0, and subtracting -1 yields 0, the
    // middle of the jump.
    if (phase_ < dt) {
      const double t = phase_ / dt;
      v -= t + t - t * t - 1.0;
    } else if (phase_ > 1.0 - dt) {
      const double t = (phase_ - 1.0) / dt;
      v -= t * t + t + t + 1.0;
    }
    phase_ += dt;
    // One subtraction is enough to bring the phase back under 1 as long as hz stays below the
    // sample rate.
    if (phase_ >= 1.0) phase_ -= 1.0;
    return v;
  }

 private:
  double phase_;
};

// One bus of the mix: stereo samples, and a mono send to the reverb.
struct Bus {
  std::vector<float> left, right;
  void Resize(size_t frames) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
  }
  // Frames outside the bus are dropped, so a note's release may run past the end of the track
  // without a check in the voice. The reverb send is a plain vector, and the voices check its end
  // themselves.
  void Add(int64_t at, double l, double r) {
    if (at < 0 || at >= static_cast<int64_t>(left.size())) return;
    left[static_cast<size_t>(at)] += static_cast<float>(l);
    right[static_cast<size_t>(at)] += static_cast<float>(r);
  }
};

// A one-shot sound rendered once and laid down at every hit.
struct Hit {
  std::vector<float> left, right;
  double send = 0;  // share sent to the reverb
};

// -- Drums ---------------------------------------------------------------

Hit MakeKick(double highHz, double lowHz, double decaySeconds) {
  // The send share keeps its default of 0, so the kick stays dry.
  Hit h;
  const int n = static_cast<int>(0.6 * kRate);
  h.left.resize(static_cast<size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate;
    // The phase is summed from the momentary frequency, which falls from highHz towards lowHz with
    // a 30 ms time constant. Putting a changing frequency into sin(2 * pi * f * t) directly would
    // bend the pitch wrongly.
    phase += (lowHz + (highHz - lowHz) * std::exp(-t / 0.03)) / kRate;
    const double attack = std::min(1.0, t / 0.0008);
    const double body = std::sin(2 * kPi * phase) * std::exp(-t / decaySeconds) * attack;
    const double click = 0.18 * std::sin(2 * kPi * 1700 * t) * std::exp(-t / 0.0015);
    // The last 400 samples fade out linearly, since the body may not have died away when the
    // buffer ends; a cut there would click.
    const double fade = i > n - 400 ? (n - i) / 400.0 : 1.0;
    // Dividing by tanh(1.4) undoes the level change of the soft clipping: an input of 1 comes out
    // as exactly 1, and smaller values come out a little louder than they went in.
    h.left[static_cast<size_t>(i)] = static_cast<float>(std::tanh(1.4 * (body + click)) / std::tanh(1.4) * fade);
  }
  h.right = h.left;
  return h;
}

// The tone is the same on both sides and so sits in the centre, while each side filters its own
// noise, which makes the rattle wide.
Hit MakeSnare(Random& random) {
  Hit h;
  h.send = 0.22;
  const int n = static_cast<int>(0.35 * kRate);
  h.left.resize(static_cast<size_t>(n));
  h.right.resize(static_cast<size_t>(n));
  Svf left, right;
  left.Set(1800, 0.7);
  right.Set(1800, 0.7);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate;
    const double tone = (0.55 * std::sin(2 * kPi * 185 * t) + 0.3 * std::sin(2 * kPi * 330 * t)) * std::exp(-t / 0.045);
    const double env = std::exp(-t / 0.11) * std::min(1.0, t / 0.001);
    // Left and right draw their noise in two separate statements, so the order of the draws is
    // fixed.
    h.left[static_cast<size_t>(i)] = static_cast<float>(tone + 0.7 * env * left.Step(random.Noise()).high);
    h.right[static_cast<size_t>(i)] = static_cast<float>(tone + 0.7 * env * right.Step(random.Noise()).high);
  }
  return h;
}

Hit MakeClap(Random& random) {
  Hit h;
  h.send = 0.3;
  const int n = static_cast<int>(0.4 * kRate);
  h.left.resize(static_cast<size_t>(n));
  h.right.resize(static_cast<size_t>(n));
  Svf left, right;
  left.Set(1150, 1.4);
  right.Set(1250, 1.4);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate;
    double env = 0;
    // Three short bursts 11 ms apart imitate several hands. Each dies with a 5 ms time constant,
    // so the dips between them stay audible before the longer tail starts at 30 ms.
    for (double burst : {0.0, 0.011, 0.022}) {
      if (t >= burst) env += std::exp(-(t - burst) / 0.005);
    }
    if (t >= 0.03) env += 0.9 * std::exp(-(t - 0.03) / 0.13);
    h.left[static_cast<size_t>(i)] = static_cast<float>(1.6 * env * left.Step(random.Noise()).band);
    h.right[static_cast<size_t>(i)] = static_cast<float>(1.6 * env * right.Step(random.Noise()).band);
  }
  return h;
}

// Hats: six detuned square waves and noise above 7 kHz, as the classic drum machines make them.
Hit MakeHat(Random& random, double decaySeconds, double pan) {
  Hit h;
  h.send = 0.05;
  // Six time constants bring the envelope down to about 0.25 % before the buffer ends. A decay of
  // 0.03 s gives a buffer of 0.19 s, one of 0.2 s gives 1.21 s.
  const int n = static_cast<int>((decaySeconds * 6 + 0.01) * kRate);
  h.left.resize(static_cast<size_t>(n));
  h.right.resize(static_cast<size_t>(n));
  constexpr double kMetal[6] = {349.2, 517.5, 628.3, 888.6, 918.0, 1360.0};
  Svf high;
  high.Set(7200, 0.8);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate;
    double metal = 0;
    // The fraction of t * hz is the position in the cycle: the first half counts as 1, the second
    // as -1.
    for (double hz : kMetal) metal += std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0;
    const double env = std::exp(-t / decaySeconds) * std::min(1.0, t / 0.0005);
    const double v = env * high.Step(0.12 * metal + 0.8 * random.Noise()).high;
    // Positive pan leans right. At 0.25 the left gain is 0.75 and the right 1.25.
    h.left[static_cast<size_t>(i)] = static_cast<float>(v * (1.0 - pan));
    h.right[static_cast<size_t>(i)] = static_cast<float>(v * (1.0 + pan));
  }
  return h;
}

Hit MakeCrash(Random& random) {
  Hit h;
  h.send = 0.2;
  const int n = static_cast<int>(3.0 * kRate);
  h.left.resize(static_cast<size_t>(n));
  h.right.resize(static_cast<size_t>(n));
  // Separate noise and slightly different cutoffs per side keep the crash wide.
  Svf left, right;
  left.Set(4500, 0.7);
  right.Set(4700, 0.7);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate;
    const double env = std::exp(-t / 0.9) * std::min(1.0, t / 0.002);
    h.left[static_cast<size_t>(i)] = static_cast<float>(env * left.Step(random.Noise()).high);
    h.right[static_cast<size_t>(i)] = static_cast<float>(env * right.Step(random.Noise()).high);
  }
  return h;
}

// Adds a scaled copy of the hit starting at frame `at`, with its mono share going to the send. The
// end is clipped here, but the start is not: `at` must be zero or more, and the send must be as
// long as the bus.
void Lay(const Hit& hit, int64_t at, double gain, Bus& bus, std::vector<float>& send) {
  const int64_t frames = static_cast<int64_t>(bus.left.size());
  // For a hit that would start past the end this is negative, and the loop below does not run.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(hit.left.size()), frames - at);
  for (int64_t i = 0; i < n; ++i) {
    const double l = hit.left[static_cast<size_t>(i)] * gain, r = hit.right[static_cast<size_t>(i)] * gain;
    bus.left[static_cast<size_t>(at + i)] += static_cast<float>(l);
    bus.right[static_cast<size_t>(at + i)] += static_cast<float>(r);
    if (hit.send > 0) send[static_cast<size_t>(at + i)] += static_cast<float>((l + r) * 0.5 * hit.send);
  }
}

// -- Pitched voices --------------------------------------------------------

enum class BassSound { Pluck, Rumble, Reese, Round };
enum class ChordSound { Stab, Pad, Keys };

// Straight-line attack and release. The release multiplies the attack, so a note let go during its
// attack fades from the level it had reached.
struct Envelope {
  double attack, release;  // seconds
  // Gain at `t` seconds of a note held for `held` seconds.
  double At(double t, double held) const {
    double g = std::min(1.0, t / attack);
    // With a release of 0.025 s, a note held for 0.1 s is at half level at 0.1125 s and at zero
    // from 0.125 s on.
    if (t > held) g *= std::max(0.0, 1.0 - (t - held) / release);
    return g;
  }
  // Length to render: the gain is zero from here on.
  double Span(double held) const { return held + release; }
};

// Adds one bass note with the same signal on both sides, so the low end stays in the centre. It
// takes no reverb send, so the bass is dry.
void AddBass(BassSound sound, double hz, int64_t at, double held, double gain, Bus& bus) {
  const Envelope env{0.004, sound == BassSound::Reese ? 0.08 : 0.025};
  const int64_t n = static_cast<int64_t>(env.Span(held) * kRate);
  // The second saw is read by the Reese sound alone. Its offset start keeps the two saws from
  // lining up on the first sample.
  Saw a, b(0.37);
  Svf filter;
  double sub = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double t = i / kRate;
    // The filter's tangent is costly, so the cutoff moves once every 16 samples. The first pass
    // has i at 0, so the filter is set before its first Step.
    if (i % 16 == 0) {
      switch (sound) {
        case BassSound::Pluck: filter.Set(220 + 1400 * std::exp(-t / 0.09), 1.3); break;
        case BassSound::Rumble: filter.Set(160 + 500 * std::exp(-t / 0.05), 1.1); break;
        case BassSound::Reese: filter.Set(520 + 180 * std::sin(2 * kPi * 0.4 * t), 1.0); break;
        case BassSound::Round: filter.Set(300 + 500 * std::exp(-t / 0.2), 0.8); break;
      }
    }
    // Counts cycles at half the note's frequency. Hence sin(2 * pi * sub) sounds an octave below
    // the note, while the 4 * pi in the Round case gives the note itself.
    sub += hz / 2 / kRate;
    double v = 0;
    switch (sound) {
      case BassSound::Pluck: v = 0.6 * a.Step(hz) + 0.7 * std::sin(2 * kPi * sub); break;
      case BassSound::Rumble: v = 0.5 * a.Step(hz) + 0.8 * std::sin(2 * kPi * sub); break;
      case BassSound::Reese:
        // The saws sit 0.7 % above and below the note and drift against each other at 1.4 % of its
        // frequency: at 110 Hz, about one and a half beats a second.
        v = 0.45 * (a.Step(hz * 1.007) + b.Step(hz * 0.993)) + 0.5 * std::sin(2 * kPi * sub);
        break;
      case BassSound::Round: v = 0.25 * a.Step(hz) + 0.9 * std::sin(4 * kPi * sub); break;
    }
    const double out = filter.Step(v).low * env.At(t, held) * gain;
    bus.Add(at + i, out, out);
  }
}

// An electric piano chord: per note a sine carrier and a sine modulator whose
// depth fades, so the attack is bright and the tail soft.
void AddKeys(const std::array<int, 4>& notes, int64_t at, double held, double gain, Bus& bus,
             std::vector<float>& send) {
  const Envelope env{0.003, 0.12};
  const int64_t n = static_cast<int64_t>(env.Span(held) * kRate);
  // Factors applied once per sample, in place of an exponential each time. The modulation depth
  // falls to 1/e in 0.35 s, the level in 1.6 s.
  const double depthFade = std::exp(-1 / (0.35 * kRate)), levelFade = std::exp(-1 / (1.6 * kRate));
  for (size_t v = 0; v < notes.size(); ++v) {
    const double step = 2 * kPi * NoteHz(notes[v]) / kRate;
    // Spreads the four notes over the stereo image in the order listed: -0.3, -0.1, 0.1, 0.3.
    const double pan = (static_cast<double>(v) - 1.5) * 0.2;
    double depth = 1.4, level = gain;
    for (int64_t i = 0; i < n; ++i) {
      const double phase = step * static_cast<double>(i);
      // The fixed 0.25 keeps some modulation when the fading depth has gone, so the tail is soft
      // but not a bare sine.
      const double tone = std::sin(phase + (depth + 0.25) * std::sin(phase));
      const double out = tone * level * env.At(i / kRate, held);
      depth *= depthFade;
      level *= levelFade;
      bus.Add(at + i, out * (1 - pan), out * (1 + pan));
      if (at + i < static_cast<int64_t>(send.size()))
        send[static_cast<size_t>(at + i)] += static_cast<float>(out * 0.25);
    }
  }
}

// A chord: two detuned sawtooth voices per note, one leaning left and one
// right, through a low-pass filter per side. A stab is short and bright, a pad slow.
void AddChord(ChordSound sound, const std::array<int, 4>& notes, int64_t at, double held, double gain,
              double brightness, Bus& bus, std::vector<float>& send) {
  const bool stab = sound == ChordSound::Stab;
  // A pad's release of 0.7 s outlasts the held time, so pads laid end to end overlap and blend
  // into the next chord.
  const Envelope env = stab ? Envelope{0.002, 0.05} : Envelope{0.35, 0.7};
  const int64_t n = static_cast<int64_t>(env.Span(held) * kRate);
  std::array<Saw, 8> voices;
  // Start phases from 0 to 0.91, all below 1 as Saw expects, so the teeth do not all jump on the
  // same sample.
  for (size_t v = 0; v < voices.size(); ++v) voices[v] = Saw(0.13 * static_cast<double>(v));
  Svf left, right;
  for (int64_t i = 0; i < n; ++i) {
    const double t = i / kRate;
    if (i % 16 == 0) {
      // At full brightness a stab opens at 3300 Hz and closes towards 700 Hz, while a pad stays at
      // 2800 Hz. Lower brightness darkens both.
      const double cutoff = stab ? 700 + 2600 * brightness * std::exp(-t / 0.09) : 500 + 2300 * brightness;
      left.Set(cutoff, 0.9);
      right.Set(cutoff, 0.9);
    }
    double l = 0, r = 0;
    for (size_t v = 0; v < notes.size(); ++v) {
      const double hz = NoteHz(notes[v]);
      l += voices[2 * v].Step(hz * 1.0046) * 0.75 + voices[2 * v + 1].Step(hz * 0.9954) * 0.25;
      r += voices[2 * v].Step(hz * 0.9954) * 0.25 + voices[2 * v + 1].Step(hz * 1.0046) * 0.75;
    }
    // A stab also dies away by itself with a 160 ms time constant, however long it is held.
    const double shape = env.At(t, held) * (stab ? std::exp(-t / 0.16) : 1.0) * gain;
    const double outL = left.Step(l).low * shape, outR = right.Step(r).low * shape;
    bus.Add(at + i, outL, outR);
    if (at + i < static_cast<int64_t>(send.size())) {
      send[static_cast<size_t>(at + i)] += static_cast<float>((outL + outR) * (stab ? 0.3 : 0.35));
    }
  }
}

// A plucked lead note: a few partials, the higher ones fading first. The
// partials come from one turning phasor and its powers, the fades from
// per-sample factors: a note costs a few multiplications a sample.
void AddPluck(double hz, int64_t at, double gain, double pan, Bus& bus, std::vector<float>& send) {
  const int64_t n = static_cast<int64_t>(0.7 * kRate);
  // Each sample turns (re, im) by the note's angle, so im runs through the sine of the phase
  // without a call to sin.
  const double turnRe = std::cos(2 * kPi * hz / kRate), turnIm = std::sin(2 * kPi * hz / kRate);
  double re = 1, im = 0;
  const double fade = std::exp(-1 / (0.22 * kRate)), fade2 = std::exp(-1 / (0.08 * kRate)),
               fade3 = std::exp(-1 / (0.04 * kRate));
  double level = 1, level2 = 0.5, level3 = 0.25;
  for (int64_t i = 0; i < n; ++i) {
    const double t = i / kRate;
    // Squaring the phasor doubles its angle and one more multiplication triples it, so im2 and im3
    // are the sines of the second and third partials.
    const double re2 = re * re - im * im, im2 = 2 * re * im;
    const double im3 = re2 * im + im2 * re;
    const double v = im + level2 * im2 + level3 * im3;
    // The common level applies on top of level2 and level3, so the upper partials fade faster than
    // their own factors say: in about 59 ms and 34 ms, against 220 ms for the first.
    const double out = v * level * std::min(1.0, t / 0.002) * gain;
    // Kept aside because the next line still needs the old re.
    const double nextRe = re * turnRe - im * turnIm;
    im = re * turnIm + im * turnRe;
    re = nextRe;
    level *= fade;
    level2 *= fade2;
    level3 *= fade3;
    bus.Add(at + i, out * (1 - pan), out * (1 + pan));
    if (at + i < static_cast<int64_t>(send.size())) send[static_cast<size_t>(at + i)] += static_cast<float>(out * 0.35);
  }
}

// Filtered noise rising into the drop.
void AddRiser(Random& random, int64_t at, int64_t n, double gain, Bus& bus, std::vector<float>& send) {
  Svf left, right;
  for (int64_t i = 0; i < n; ++i) {
    // Position in the riser, from 0 up to just under 1.
    const double x = static_cast<double>(i) / static_cast<double>(n);
    if (i % 16 == 0) {
      // Equal times cover equal musical intervals: 400 Hz at the start, about 1790 Hz half-way,
      // close to 8000 Hz at the end.
      const double hz = 400 * std::pow(20.0, x);
      left.Set(hz, 2.0);
      right.Set(hz * 1.05, 2.0);
    }
    // The squared rise holds back: half-way through, the gain is a quarter of the full value.
    const double g = x * x * gain;
    const double l = left.Step(random.Noise()).band * g, r = right.Step(random.Noise()).band * g;
    bus.Add(at + i, l, r);
    if (at + i < static_cast<int64_t>(send.size()))
      send[static_cast<size_t>(at + i)] += static_cast<float>((l + r) * 0.2);
  }
}

// -- Reverb ----------------------------------------------------------------

// A small hall after the well-known Schroeder-Moorer design: eight damped
// combs and four all-passes per side, the right side's delays a little longer.
class Reverb {
 public:
  Reverb() {
    constexpr int kCombs[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    constexpr int kAllPasses[4] = {556, 441, 341, 225};
    constexpr int kSpread = 23;
    for (int side = 0; side < 2; ++side) {
      // The length of a line is its delay in samples. The lengths differ so that the echoes of the
      // combs do not fall together.
      for (int i = 0; i < 8; ++i) combs_[side][i].line.assign(static_cast<size_t>(kCombs[i] + side * kSpread), 0.0f);
      for (int i = 0; i < 4; ++i) {
        passes_[side][i].line.assign(static_cast<size_t>(kAllPasses[i] + side * kSpread), 0.0f);
      }
    }
  }
  // Takes one mono sample and overwrites *left and *right with the reverb alone, without the dry
  // signal. The delay lines carry the tail, so feed it each sample in order, silence included.
  void Step(float in, float* left, float* right) {
    for (int side = 0; side < 2; ++side) {
      float sum = 0;
      for (Comb& c : combs_[side]) {
        // The oldest sample is read before its slot is overwritten, which makes the delay the full
        // length of the line.
        const float out = c.line[c.at];
        // A one-pole low-pass inside the loop: high tones lose more on each trip round, as they do
        // in a real room.
        c.store = out * (1 - kDamp) + c.store * kDamp;
        c.line[c.at] = in * kInputGain + c.store * kFeedback;
        if (++c.at == c.line.size()) c.at = 0;
        sum += out;
      }
      // The all-passes run one after the other, each fed by the one before. They smear the echoes
      // in time and make the tail denser.
      for (AllPass& a : passes_[side]) {
        const float delayed = a.line[a.at];
        a.line[a.at] = sum + delayed * 0.5f;
        sum = delayed - sum;
        if (++a.at == a.line.size()) a.at = 0;
      }
      (side == 0 ? *left : *right) = sum;
    }
  }

 private:
  static constexpr float kInputGain = 0.015f;
  // Must stay below 1 or the combs would build up. At 0.86 a low tone is down by 60 dB after about
  // 46 trips round its comb.
  static constexpr float kFeedback = 0.86f;
  static constexpr float kDamp = 0.35f;
  struct Comb {
    std::vector<float> line;
    size_t at = 0;
    float store = 0;
  };
  struct AllPass {
    std::vector<float> line;
    size_t at = 0;
  };
  std::array<std::array<Comb, 8>, 2> combs_;
  std::array<std::array<AllPass, 4>, 2> passes_;
};

// -- Styles ----------------------------------------------------------------

// Sixteen steps per bar: 'X' accent, 'x' hit, 'o' ghost, '.' rest. Bass:
// 'R' root, 'O' octave up, 'F' fifth, '-' holds the note before, '.' rest.
struct Style {
  // RenderTrack reads steps 0 to 15 of each pattern without checking the length, so a pattern
  // needs sixteen characters. The styles below are filled in by position, so the field order
  // matters as well.
  const char* kick;
  // The drums-alone ends: a kick on every beat (softer under the backbeat),
  // so the tempo is plain to a DJ and to the tempo analysis alike.
  const char* introKick;
  const char* snare;
  const char* clap;
  const char* closedHat;
  const char* openHat;
  // At 0.14 the odd steps start 14 % of a sixteenth late and the even ones stay on the grid.
  double swing;  // share of a sixteenth that the off sixteenths come late
  double kickHighHz, kickLowHz, kickDecay;
  BassSound bassSound;
  // A '-' lengthens a note within its bar only; the count stops at the bar line.
  const char* bass;
  std::array<int, 4> bassRoots;  // MIDI, one per bar of the four-bar loop
  // One chord of four MIDI notes per bar of the loop, played over bassRoots. The root may be left
  // to the bass: in House, 53-57-60-62 over a D bass is a D minor seventh.
  std::array<std::array<int, 4>, 4> chords;
  ChordSound chordSound;
  // Here '.' extends the chord before it rather than silencing it, and the sound starts on a
  // lower-case 'x' only. Stabs ignore the length and last one step.
  const char* chordRhythm;  // when the chord sounds ('x'), held until the next or a '.'
  bool sidechain;           // bass and music duck under the kick
  uint32_t colours[3];      // cover: top, bottom, accent (0x00BBGGRR)
};

// clang-format off
const Style kHouse = {
    "X...X...X...X...", "X...X...X...X...", "................", "....X.......X...", "o.o.o.o.o.o.o.o.", "..X...X...X...X.", 0.0,
    150, 50, 0.24, BassSound::Pluck, "..R...R...R..OR.", {45, 41, 38, 40},
    {{{57, 60, 64, 67}, {53, 57, 60, 64}, {53, 57, 60, 62}, {55, 59, 62, 64}}},
    ChordSound::Stab, "...x..x....x..x.", true, {0x00A05A20, 0x00402818, 0x0040C8FF}};
// The bass moves F, F, D flat, E flat, and the upper notes barely move, so the loop stays almost
// on one chord.
const Style kTechno = {
    "X...X...X...X...", "X...X...X...X...", "................", "....o.......o...", "o.x.o.x.o.x.o.x.", "..o...o...o...o.", 0.0,
    170, 46, 0.3, BassSound::Rumble, "..RR..RR..RR..RR", {41, 41, 37, 39},
    {{{53, 56, 60, 63}, {53, 56, 60, 63}, {53, 56, 60, 61}, {55, 58, 63, 65}}},
    ChordSound::Stab, "x.....x.....x...", true, {0x00302020, 0x00101010, 0x003030E0}};
// With the bass notes E, C, A and B the chords read as Em7, Cmaj7, Am7 and Bm7.
const Style kBreakbeat = {
    "X.......X.x.....", "X.......X.......", "....X.......X..o", "................", "x.x.x.x.x.x.x.x.", "..............x.", 0.0,
    160, 52, 0.2, BassSound::Reese, "R-------R-----F-", {40, 36, 45, 47},
    {{{52, 55, 59, 62}, {52, 55, 59, 60}, {52, 55, 57, 60}, {54, 57, 59, 62}}},
    ChordSound::Pad, "x...............", false, {0x00607020, 0x00203010, 0x0070F0E0}};
// The bass supplies roots that some chords leave out: D under F-A-C-E makes Dm9, and C under
// E-G-B-D makes Cmaj9.
const Style kHipHop = {
    "X.....x.X.x.....", "X...o...X...o...", "....X.......X...", "................", "x.x.x.x.x.x.x.x.", "..............o.", 0.14,
    140, 58, 0.16, BassSound::Round, "R-----O-R-.R----", {38, 43, 36, 45},
    {{{53, 57, 60, 64}, {53, 58, 62, 67}, {52, 55, 59, 62}, {52, 55, 61, 65}}},
    ChordSound::Keys, "x......x........", false, {0x002050B0, 0x00102040, 0x0060E0F0}};
// With the bass on C, A flat, F and G the chords read as Cm9, A flat maj7, Fm9 and Gm7.
const Style kDowntempo = {
    "X.......X.......", "X...o...X...o...", "....X.......X...", "................", "..x...x...x...x.", "................", 0.08,
    140, 58, 0.16, BassSound::Round, "R-------R---F---", {36, 44, 41, 43},
    {{{51, 55, 58, 62}, {51, 55, 56, 60}, {56, 60, 63, 67}, {53, 55, 58, 62}}},
    ChordSound::Pad, "x...............", false, {0x00907040, 0x00302010, 0x00A0D0F0}};
// clang-format on

const Style& StyleOf(Genre genre) {
  switch (genre) {
    case Genre::House: return kHouse;
    case Genre::Techno: return kTechno;
    case Genre::Breakbeat: return kBreakbeat;
    case Genre::HipHop: return kHipHop;
    case Genre::Downtempo: return kDowntempo;
  }
  // Reached only by a value that is none of the enumerators, for example one made by a cast.
  return kHouse;
}

// Gain of a drum step. Any character it does not know counts as a rest.
double StepLevel(char c) {
  switch (c) {
    case 'X': return 1.0;
    case 'x': return 0.8;
    case 'o': return 0.45;
    default: return 0.0;
  }
}

enum class Part { Intro, Build, Break, Drop, Outro };

// -- Mastering -------------------------------------------------------------

// A second-order section, direct form I.
struct Biquad {
  // The coefficients must already be divided by a0, since Step does not do so.
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value moves first; in the other order x2 would receive the new sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The K-weighting of loudness measurement (ITU-R BS.1770): a high shelf of
// +4 dB above about 1.7 kHz and a high pass at 38 Hz, the analogue prototypes
// of the standard's 48 kHz filters mapped to this rate.
std::array<Biquad, 2> KWeighting() {
  const double shelfHz = 1681.974450955533, shelfQ = 0.7071752369554196, gainDb = 3.999843853973347;
  // The bilinear transform bends the frequency axis. Taking the tangent here puts the corner at
  // the intended frequency at this sample rate.
  const double k = std::tan(kPi * shelfHz / kRate);
  const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / shelfQ + k * k;
  const Biquad shelf{(vh + vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / shelfQ + k * k) / a0,
                     2.0 * (k * k - 1.0) / a0, (1.0 - k / shelfQ + k * k) / a0};
  const double passHz = 38.13547087602444, passQ = 0.5003270373238773;
  const double kp = std::tan(kPi * passHz / kRate), p0 = 1.0 + kp / passQ + kp * kp;
  // The numerator 1, -2, 1 sums to zero, so a constant offset in the signal adds nothing to the
  // measured loudness.
  const Biquad pass{1.0, -2.0, 1.0, 2.0 * (kp * kp - 1.0) / p0, (1.0 - kp / passQ + kp * kp) / p0};
  return {shelf, pass};
}

constexpr double kSilenceLufs = -70.0;  // the absolute gate

// Integrated loudness of float stereo on the ±1 scale: 400 ms blocks every
// 100 ms, the absolute gate at -70 LUFS and the relative gate 10 LU below.
double Loudness(const std::vector<float>& left, const std::vector<float>& right) {
  const size_t frames = left.size();
  // Each channel needs its own pair of filters, because they carry state from sample to sample.
  auto kl = KWeighting(), kr = KWeighting();
  const size_t hop = static_cast<size_t>(kRate / 10);
  std::vector<double> hopPower;  // summed K-weighted power of each 100 ms
  double power = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double l = kl[1].Step(kl[0].Step(left[i])), r = kr[1].Step(kr[0].Step(right[i]));
    power += l * l + r * r;
    // A last stretch shorter than 100 ms is never pushed and does not count.
    if ((i + 1) % hop == 0) {
      hopPower.push_back(power);
      power = 0;
    }
  }
  std::vector<double> blocks;
  // A block joins four neighbouring hops, so each new block reuses three from the one before.
  // Audio with fewer than four hops has no block, and the result is the floor of -70.
  for (size_t b = 3; b < hopPower.size(); ++b) {
    blocks.push_back((hopPower[b] + hopPower[b - 1] + hopPower[b - 2] + hopPower[b - 3]) / (4.0 * hop));
  }
  // Zero power has no logarithm, so it maps to -71, just under the absolute gate.
  const auto lufs = [](double z) { return z > 0 ? -0.691 + 10 * std::log10(z) : kSilenceLufs - 1; };
  double sum = 0;
  int count = 0;
  for (double z : blocks) {
    if (lufs(z) > kSilenceLufs) sum += z, ++count;
  }
  if (count == 0) return kSilenceLufs;
  // The mean is taken over power and only then turned into decibels; averaging the decibel values
  // would give another gate.
  const double relativeGate = lufs(sum / count) - 10;
  sum = 0;
  count = 0;
  for (double z : blocks) {
    if (lufs(z) > kSilenceLufs && lufs(z) > relativeGate) sum += z, ++count;
  }
  // The count cannot be zero here: the loudest block is at least as loud as the mean and so lies
  // above a gate 10 LU below it.
  return lufs(sum / count);
}

// The true peak around each frame: the largest of both channels at the frame
// and at three points between it and the next, interpolated with a Lanczos
// kernel (four lobes), so the peaks between samples that a decoder or a
// converter rebuilds are seen too.
std::vector<float> TruePeaks(const std::vector<float>& left, const std::vector<float>& right) {
  constexpr int kLobes = 4, kPhases = 4;
  std::array<std::array<double, 2 * kLobes>, kPhases> taps{};
  for (int p = 1; p < kPhases; ++p) {
    for (int j = 0; j < 2 * kLobes; ++j) {
      // Distance from tap j to the wanted point, with tap 3 on the frame itself and tap 4 on the
      // next. For p = 2 these two lie at -0.5 and 0.5 and get equal weights.
      const double x = (j - (kLobes - 1)) - static_cast<double>(p) / kPhases;
      const auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(kPi * v) / (kPi * v); };
      taps[static_cast<size_t>(p)][static_cast<size_t>(j)] = sinc(x) * sinc(x / kLobes);
    }
  }
  const size_t n = left.size();
  std::vector<float> peaks(n);
  for (size_t i = 0; i < n; ++i) {
    double peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
    // The kernel reaches three frames back and four ahead. Closer to either end the sample values
    // alone count, which also keeps the unsigned index from wrapping.
    if (i >= kLobes - 1 && i + kLobes < n) {
      for (int p = 1; p < kPhases; ++p) {
        double l = 0, r = 0;
        for (int j = 0; j < 2 * kLobes; ++j) {
          const size_t at = i + static_cast<size_t>(j) - (kLobes - 1);
          l += left[at] * taps[static_cast<size_t>(p)][static_cast<size_t>(j)];
          r += right[at] * taps[static_cast<size_t>(p)][static_cast<size_t>(j)];
        }
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
      }
    }
    peaks[i] = static_cast<float>(peak);
  }
  return peaks;
}

// Holds every true peak at or under `ceiling`: the gain falls over the attack
// before a peak arrives and recovers over the release after it.
void Limit(std::vector<float>& left, std::vector<float>& right, double ceiling) {
  const size_t n = left.size();
  constexpr double kAttackSeconds = 0.003, kReleaseSeconds = 0.15;
  std::vector<float> gain = TruePeaks(left, right);
  // The buffer of peaks is reused as the gain each frame needs: a peak of twice the ceiling asks
  // for 0.5, and one below it for 1.
  for (float& g : gain) g = static_cast<float>(g > ceiling ? ceiling / g : 1.0);
  // The times are those for a gain change of a full 1.0. A dip to 0.5 therefore starts 1.5 ms
  // ahead of the peak and recovers over 75 ms.
  const double attackStep = 1.0 / (kAttackSeconds * kRate), releaseStep = 1.0 / (kReleaseSeconds * kRate);
  // Backwards first, to lay the ramp down towards each dip, then forwards for the recovery. Both
  // passes can only lower a gain, so no frame ends up above what its own peak needs.
  for (size_t i = n; i-- > 1;) gain[i - 1] = static_cast<float>(std::min<double>(gain[i - 1], gain[i] + attackStep));
  for (size_t i = 1; i < n; ++i) gain[i] = static_cast<float>(std::min<double>(gain[i], gain[i - 1] + releaseStep));
  for (size_t i = 0; i < n; ++i) {
    left[i] *= gain[i];
    right[i] *= gain[i];
  }
}

void Scale(std::vector<float>& left, std::vector<float>& right, double gain) {
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<float>(left[i] * gain);
    right[i] = static_cast<float>(right[i] * gain);
  }
}

}  // namespace

// The tempo in the plan must be above zero. The returned track carries its bar counts, the samples
// and the loudness and peak measured on the mastered signal.
RenderedTrack RenderTrack(const TrackPlan& plan, uint64_t seed, double ceilingDbfs) {
  const Style& style = StyleOf(plan.genre);
  // Genre and tempo go into the seed, so one seed gives different draws for different plans.
  Random random(seed * 0x100000001B3ull + static_cast<uint64_t>(plan.genre) * 7919 + static_cast<uint64_t>(plan.bpm));
  RenderedTrack track;
  const double barSeconds = 240.0 / plan.bpm;
  // The intro is rounded up to a multiple of four bars that lasts at least 30 s. At 120 BPM a bar
  // is 2 s and 30 / 2 / 4 = 3.75 rounds up to 4, so 16 bars; with an outro as long, the track has
  // 64 bars.
  track.introBars = 4 * static_cast<int>(std::ceil(kIntroSeconds / barSeconds / 4));
  track.bars = 2 * track.introBars + kBuildBars + kBreakBars + kDropBars;
  const double stepSeconds = barSeconds / kStepsPerBar;
  const size_t frames = static_cast<size_t>((track.bars * barSeconds + kTailSeconds) * kRate);

  Bus drums, bass, music;
  drums.Resize(frames);
  bass.Resize(frames);
  music.Resize(frames);
  std::vector<float> send(frames, 0.0f);
  std::vector<int64_t> kicks;  // where each kick lands, for the ducking

  const Hit kick = MakeKick(style.kickHighHz, style.kickLowHz, style.kickDecay);
  // These draw from the shared generator in the order written; swapping two of them changes the
  // noise in the drums and the later variations.
  const Hit snare = MakeSnare(random), clap = MakeClap(random), crash = MakeCrash(random);
  const Hit closedHat = MakeHat(random, 0.03, 0.25), openHat = MakeHat(random, 0.2, -0.25);

  // The sample a step starts on; off sixteenths swing late.
  const auto stepAt = [&](int bar, double step) {
    const double swing = (static_cast<int>(step) % 2 == 1) ? style.swing : 0.0;
    // Counted from the start of the track and rounded once, so rounding errors do not add up from
    // bar to bar.
    return static_cast<int64_t>(std::llround(((bar * kStepsPerBar) + step + swing) * stepSeconds * kRate));
  };
  // A small change of level around 1. It draws only when a sound is laid down, so an edit to one
  // pattern also shifts the variations that follow.
  const auto humanise = [&] { return 1.0 + 0.06 * random.Noise(); };

  for (int bar = 0; bar < track.bars; ++bar) {
    const int intro = track.introBars;
    Part part = Part::Outro;
    // Bars counted from the start of the part. This value is the outro's, and the chain below
    // replaces it for the other parts.
    int inPart = bar - (track.bars - intro);
    if (bar < intro) part = Part::Intro, inPart = bar;
    else if (bar < intro + kBuildBars) part = Part::Build, inPart = bar - intro;
    else if (bar < intro + kBuildBars + kBreakBars) part = Part::Break, inPart = bar - intro - kBuildBars;
    else if (bar < intro + kBuildBars + kBreakBars + kDropBars)
      part = Part::Drop, inPart = bar - intro - kBuildBars - kBreakBars;
    const int loop = bar % 4;

    // Drums.
    const bool kickOn = part != Part::Break;
    const bool ends = part == Part::Intro || part == Part::Outro;
    const char* kickPattern = ends ? style.introKick : style.kick;
    // With four on the floor the backbeat enters half-way through the intro
    // (and leaves half-way through the outro); otherwise it marks the beats
    // between the kicks from the start.
    const bool fourOnTheFloor = std::string_view(style.kick) == "X...X...X...X...";
    // For the styles without four on the floor this is true in all parts, so their backbeat also
    // carries on through the break, where the kick is silent.
    const bool backbeatOn = part == Part::Build || part == Part::Drop || !fourOnTheFloor ||
                            (part == Part::Intro && inPart >= intro / 2) || (part == Part::Outro && inPart < intro / 2);
    // The last bar of each eight: the final bar of the build, and the eighth and sixteenth of the
    // drop.
    const bool fill = (part == Part::Build || part == Part::Drop) && inPart % 8 == 7;
    if ((part == Part::Build || part == Part::Drop || part == Part::Outro) && inPart == 0) {
      Lay(crash, stepAt(bar, 0), 0.35, drums, send);
    }
    for (int s = 0; s < kStepsPerBar; ++s) {
      const int64_t at = stepAt(bar, s);
      if (kickOn && StepLevel(kickPattern[s]) > 0) {
        Lay(kick, at, 0.9 * StepLevel(kickPattern[s]), drums, send);
        // Pushed in rising order, which the mixing loop needs to walk the list once.
        kicks.push_back(at);
      }
      if (backbeatOn) {
        double snareLevel = StepLevel(style.snare[s]);
        // A roll over the last beat, rising 0.3, 0.4, 0.5, 0.6. Step 4 is the second beat, so a
        // mark there tells that the style uses the snare for its backbeat. The maximum keeps a
        // louder hit that the pattern already has.
        if (fill && s >= 12 && style.snare[4] != '.') snareLevel = std::max(snareLevel, 0.3 + 0.1 * (s - 12));
        if (snareLevel > 0) Lay(snare, at, 0.55 * snareLevel * humanise(), drums, send);
        if (StepLevel(style.clap[s]) > 0) Lay(clap, at, 0.5 * StepLevel(style.clap[s]) * humanise(), drums, send);
        if (fill && s >= 13 && style.clap[4] != '.') Lay(clap, at, 0.25, drums, send);
      }
      const double hats = part == Part::Break ? 0.5 : 1.0;
      if (StepLevel(style.closedHat[s]) > 0) {
        Lay(closedHat, at, 0.3 * hats * StepLevel(style.closedHat[s]) * humanise(), drums, send);
      }
      if (part != Part::Break && StepLevel(style.openHat[s]) > 0) {
        Lay(openHat, at, 0.22 * StepLevel(style.openHat[s]) * humanise(), drums, send);
      }
    }

    // Bass: the build and the drop.
    if (part == Part::Build || part == Part::Drop) {
      for (int s = 0; s < kStepsPerBar; ++s) {
        const char c = style.bass[s];
        if (c != 'R' && c != 'O' && c != 'F') continue;
        // In the pattern "R-------R-----F-" this gives notes of 8, 6 and 2 steps.
        int length = 1;
        while (s + length < kStepsPerBar && style.bass[s + length] == '-') ++length;
        const int note = style.bassRoots[loop] + (c == 'O' ? 12 : c == 'F' ? 7 : 0);
        // Held for 90 % of the written length, so that repeated notes stay apart.
        AddBass(style.bassSound, NoteHz(note), stepAt(bar, s), length * stepSeconds * 0.9, 0.42, bass);
      }
    }

    // Chords: pads through the break, the style's own sound in the drop,
    // quieter and darker in the second half of the build.
    const auto& chord = style.chords[loop];
    if (part == Part::Break) {
      // Runs from 1/8 in the first bar of the break to 1 in the last, which opens the pad's
      // brightness from about 0.39 to 1.
      const double rising = (inPart + 1.0) / kBreakBars;
      AddChord(ChordSound::Pad, chord, stepAt(bar, 0), barSeconds, 0.12, 0.3 + 0.7 * rising, music, send);
    } else if (part == Part::Drop || (part == Part::Build && inPart >= kBuildBars / 2)) {
      // Used for the gain and passed again as the brightness, so the build's 0.6 makes saws both
      // quieter and darker.
      const double level = part == Part::Drop ? 1.0 : 0.6;
      for (int s = 0; s < kStepsPerBar; ++s) {
        if (style.chordRhythm[s] != 'x') continue;
        int length = 1;
        while (s + length < kStepsPerBar && style.chordRhythm[s + length] == '.') ++length;
        const double held = style.chordSound == ChordSound::Stab ? stepSeconds : length * stepSeconds;
        const double gain = (style.chordSound == ChordSound::Keys ? 0.14 : 0.11) * level;
        if (style.chordSound == ChordSound::Keys) {
          AddKeys(chord, stepAt(bar, s), held, gain, music, send);
        } else {
          AddChord(style.chordSound, chord, stepAt(bar, s), held, gain, level, music, send);
        }
      }
    }

    // A plucked line over the chord tones: the second half of the break and the drop.
    if ((part == Part::Break && inPart >= kBreakBars / 2) || part == Part::Drop) {
      const int stride = plan.bpm < 115 ? 2 : 1;  // eighths for the slow styles
      for (int s = 0; s < kStepsPerBar; s += stride) {
        // Walks up the four chord tones and starts over; when the draw divides by three, it takes
        // the next tone instead. At s = 6 with a stride of 2 that is tone 3, or else tone 0.
        const int tone = (s / stride + static_cast<int>(random.Next() % 3 == 0)) % 4;
        const double pan = (s / stride % 2 == 0) ? -0.3 : 0.3;
        AddPluck(NoteHz(chord[static_cast<size_t>(tone)] + 12), stepAt(bar, s), 0.09 * humanise(), pan, music, send);
      }
    }
    if (part == Part::Break && inPart == kBreakBars - kRiserBars) {
      // Starts four bars before the break ends and lasts exactly those four, so it stops on the
      // drop's first beat.
      AddRiser(random, stepAt(bar, 0), static_cast<int64_t>(kRiserBars * barSeconds * kRate), 0.25, music, send);
    }
  }
  // The last downbeat closes the track.
  Lay(kick, stepAt(track.bars, 0), 0.9, drums, send);
  Lay(crash, stepAt(track.bars, 0), 0.3, drums, send);

  // Mix: bass and music duck under each kick where the style wants it.
  std::vector<float> left(frames), right(frames);
  Reverb reverb;
  constexpr double kReverbLevel = 0.9;
  const int64_t duckSpan = static_cast<int64_t>(0.25 * kRate);
  std::vector<float> duckCurve(static_cast<size_t>(duckSpan));
  for (int64_t i = 0; i < duckSpan; ++i) {
    // Gain after a kick: 0.45 at once, about 0.8 after 70 ms and 0.98 at 250 ms, close enough to 1
    // to drop the curve there.
    duckCurve[static_cast<size_t>(i)] = static_cast<float>(1.0 - 0.55 * std::exp(-(i / kRate) / 0.07));
  }
  size_t nextKick = 0;
  // Far enough back that nothing is ducked before the first kick has played.
  int64_t lastKick = -duckSpan;
  double lastL = 0, lastR = 0, passedL = 0, passedR = 0;
  const double pole = std::exp(-2 * kPi * 25 / kRate);  // 25 Hz: no rumble below the kick
  // 17 kHz: the noise above it adds little but peaks between the samples.
  Svf topL, topR;
  topL.Set(17000, 0.7071);
  topR.Set(17000, 0.7071);
  for (size_t i = 0; i < frames; ++i) {
    while (nextKick < kicks.size() && kicks[nextKick] <= static_cast<int64_t>(i)) lastKick = kicks[nextKick++];
    const int64_t since = static_cast<int64_t>(i) - lastKick;
    const float duck = style.sidechain && since < duckSpan ? duckCurve[static_cast<size_t>(since)] : 1.0f;
    float wetL = 0, wetR = 0;
    reverb.Step(send[i], &wetL, &wetR);
    const double l = drums.left[i] + duck * (bass.left[i] + music.left[i]) + kReverbLevel * wetL;
    const double r = drums.right[i] + duck * (bass.right[i] + music.right[i]) + kReverbLevel * wetR;
    // A one-pole high-pass on the change from the last input. It needs both the previous input and
    // its own previous output, so they are carried over below.
    passedL = pole * (passedL + l - lastL);
    passedR = pole * (passedR + r - lastR);
    lastL = l;
    lastR = r;
    left[i] = static_cast<float>(topL.Step(passedL).low);
    right[i] = static_cast<float>(topR.Step(passedR).low);
  }
  // Their sound is now in left and right; replacing the buses with empty ones lets go of the large
  // buffers before mastering allocates more.
  drums = Bus();
  bass = Bus();
  music = Bus();

  // Master: to the target loudness, peaks under the ceiling; once more if
  // the limiter took much of the level away.
  const double ceiling = DbToGain(ceilingDbfs);
  for (int pass = 0; pass < 3; ++pass) {
    // The gain in decibels that would bring the loudness to the target, before the limiter takes
    // some of it back.
    const double off = kTargetLufs - Loudness(left, right);
    // The first pass always runs. Later ones run only while the result is 0.2 LU or more off, and
    // the count of three ends the loop even if the target is not met.
    if (pass > 0 && std::fabs(off) < 0.2) break;
    Scale(left, right, DbToGain(off));
    Limit(left, right, ceiling);
  }
  track.pcm.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const auto quantise = [](float v) {
      // Clamped to the same limit on both sides, so that 1 and -1 map to 32767 and -32767 and
      // rounding cannot overflow the 16-bit type.
      return static_cast<int16_t>(std::clamp<long>(std::lround(v * 32767.0f), -32767, 32767));
    };
    track.pcm[2 * i] = quantise(left[i]);
    track.pcm[2 * i + 1] = quantise(right[i]);
  }
  track.loudnessLufs = Loudness(left, right);
  const std::vector<float> peaks = TruePeaks(left, right);
  // The small floor keeps the logarithm finite; silence reads as -120 dB.
  track.truePeakDbfs = 20 * std::log10(std::max(*std::max_element(peaks.begin(), peaks.end()), 1e-6f));
  return track;
}

namespace {

// Undoes the interleaving and the scale of 32767 used when rendering, so that a full-scale sample
// becomes exactly 1. An odd sample at the end is left out.
void SplitChannels(const std::vector<int16_t>& pcm, std::vector<float>* left, std::vector<float>* right) {
  left->resize(pcm.size() / 2);
  right->resize(pcm.size() / 2);
  for (size_t i = 0; i < left->size(); ++i) {
    (*left)[i] = pcm[2 * i] / 32767.0f;
    (*right)[i] = pcm[2 * i + 1] / 32767.0f;
  }
}

}  // namespace

// Takes interleaved stereo at the renderer's own sample rate, since the filters and block lengths
// are fixed to it. Input shorter than 400 ms gives -70.
double IntegratedLoudness(const std::vector<int16_t>& pcm) {
  std::vector<float> left, right;
  SplitChannels(pcm, &left, &right);
  return Loudness(left, right);
}

double TruePeakDb(const std::vector<int16_t>& pcm) {
  std::vector<float> left, right;
  SplitChannels(pcm, &left, &right);
  const std::vector<float> peaks = TruePeaks(left, right);
  // Empty input has no largest element; treated as silence, it yields -120 dB.
  const float peak = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  return 20 * std::log10(std::max(peak, 1e-6f));
}

// Draws the cover in coordinates from 0 to 1 across the square, so the layout is the same at any
// side length. The side must be above zero.
platform::Bitmap DrawCover(const TrackPlan& plan, uint64_t seed, int side) {
  const Style& style = StyleOf(plan.genre);
  // A generator of its own, so the cover's draws do not touch the track's. The tempo is not part
  // of this seed.
  Random random(seed * 31 + static_cast<uint64_t>(plan.genre));
  const auto channel = [](uint32_t c, int shift) { return static_cast<double>((c >> shift) & 0xFF); };
  const double sunX = 0.25 + 0.5 * random.Uniform(), sunY = 0.18 + 0.12 * random.Uniform();
  const double stripes = 10 + 8 * random.Uniform(), discX = 0.5 + 0.08 * random.Noise();
  constexpr double kDiscY = 0.6, kDisc = 0.34, kLabel = 0.11, kHole = 0.012;
  platform::Bitmap bitmap;
  bitmap.width = bitmap.height = side;
  bitmap.pixels.resize(static_cast<size_t>(side) * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double rgb[3] = {0, 0, 0};
      // Four samples a pixel, so edges are smooth.
      for (int sub = 0; sub < 4; ++sub) {
        // The four samples sit at 0.25 and 0.75 of the pixel in both directions.
        const double u = (x + 0.25 + 0.5 * (sub % 2)) / side, v = (y + 0.25 + 0.5 * (sub / 2)) / side;
        double c[3];
        for (int k = 0; k < 3; ++k) {
          // Blends from the top colour at v = 0 to the bottom colour at v = 1. A shift of 8 * k
          // picks red, green and blue in turn, matching the 0x00BBGGRR order.
          c[k] = channel(style.colours[0], 8 * k) * (1 - v) + channel(style.colours[1], 8 * k) * v;
          // Diagonal bands: along u + v, half of each stripe is made 8 % brighter.
          if (std::fmod((u + v) * stripes, 1.0) < 0.5) c[k] *= 1.08;
        }
        if (std::hypot(u - sunX, v - sunY) < 0.13) {
          for (int k = 0; k < 3; ++k) c[k] = 0.6 * c[k] + 0.4 * channel(style.colours[2], 8 * k);
        }
        const double d = std::hypot(u - discX, v - kDiscY);
        // Tested from the centre outwards, because a point in the hole also lies within the label
        // and the disc. The disc comes after the sun and covers it where they meet.
        if (d < kHole) {
          for (double& value : c) value = 235;
        } else if (d < kLabel) {
          for (int k = 0; k < 3; ++k) c[k] = channel(style.colours[2], 8 * k);
        } else if (d < kDisc) {
          // Rings about 0.015 of the side apart, as a full turn of the sine takes 2 * pi / 420.
          const double groove = 0.5 + 0.5 * std::sin(d * 420);
          for (double& value : c) value = 18 + 14 * groove;
        }
        // The brighter bands can push a channel over 255. Limiting each sample before averaging
        // keeps the sum within one byte, so it cannot spill into the next colour.
        for (int k = 0; k < 3; ++k) rgb[k] += std::min(255.0, c[k]) / 4;
      }
      bitmap.pixels[static_cast<size_t>(y) * side + x] = static_cast<uint32_t>(std::lround(rgb[0])) |
                                                         static_cast<uint32_t>(std::lround(rgb[1])) << 8 |
                                                         static_cast<uint32_t>(std::lround(rgb[2])) << 16;
    }
  }
  return bitmap;
}

}  // namespace demo
