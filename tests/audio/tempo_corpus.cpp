/*
 * Builds drum tracks of known tempo from synthesised sounds. Render draws one copy of each hit,
 * adds it into a float stereo mix at times taken from a single beat-to-seconds function, then
 * scales the mix to a fixed peak and interleaves it as 16-bit samples. One random generator is
 * passed through the whole render, first for the noise sounds, then the beatless passages, then
 * the hits, so adding, removing or moving a draw changes what comes after it. The cases come
 * either from a fixed list or from a number that seeds its own generator.
 */
#include "tests/audio/tempo_corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "tools/tavrel-tool/demo_random.h"

namespace tempo_corpus {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kJitterSeconds = 0.0015;  // a hit lands up to this early or late
// Room after the last beat for sounds to ring out; the longest rendered hit lasts 0.5 s.
constexpr double kTailSeconds = 1.0;

using demo::Random;

using Mono = std::vector<float>;

// Hits rendered once per track.
struct Kit {
  // Render fills these by position, and a braced list is evaluated left to right, so this order
  // also decides which random draws each noise sound gets.
  Mono kick, snare, clap, closedHat, openHat, stab;
};

// The pitch falls from 160 Hz towards 50 Hz with a time constant of 35 ms, under a short 1800 Hz
// click.
Mono Kick(double rate) {
  Mono h(static_cast<size_t>(0.45 * rate));
  double phase = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // Phase is summed in cycles, sample by sample, because the frequency moves; sin(2 * pi * f *
    // t) with a changing f would give another pitch.
    phase += (50 + 110 * std::exp(-t / 0.035)) / rate;
    const double click = 0.25 * std::sin(2 * kPi * 1800 * t) * std::exp(-t / 0.002);
    // The 0.8 ms ramp starts the hit at zero, so the onset has no step.
    h[i] = static_cast<float>((std::sin(2 * kPi * phase) * std::exp(-t / 0.22) + click) * std::min(1.0, t / 0.0008));
  }
  return h;
}

// Noise through `poles` one-pole high-passes at `hz`, decaying over `decay`.
Mono Noise(Random& random, double rate, double seconds, double decay, double hz, int poles) {
  // `poles` must not exceed 4, the size of `low`.
  Mono h(static_cast<size_t>(seconds * rate));
  // At 44100 Hz a 7000 Hz pole gives a = 0.369. At 8000 Hz it gives 0.004, and since each pole
  // scales its output by a, the cymbals almost vanish at that rate.
  const double a = std::exp(-2 * kPi * hz / rate);
  std::array<double, 4> low{};
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // One draw per sample: a higher rate uses up more draws, so with the same seed the later
    // jitter starts from another point in the sequence.
    double v = random.Noise();
    for (int p = 0; p < poles; ++p) {
      low[static_cast<size_t>(p)] = a * low[static_cast<size_t>(p)] + (1 - a) * v;
      // Taking the low-passed part away leaves the high part, which is the input of the next pole.
      v -= low[static_cast<size_t>(p)];
    }
    h[i] = static_cast<float>(v * std::exp(-t / decay) * std::min(1.0, t / 0.0005));
  }
  return h;
}

Mono Snare(Random& random, double rate) {
  Mono h = Noise(random, rate, 0.3, 0.09, 1500, 1);
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // The 190 Hz body fades with a 50 ms time constant, faster than the 90 ms of the noise, so the
    // tail is mostly noise.
    h[i] = static_cast<float>(0.7 * h[i] + 0.6 * std::sin(2 * kPi * 190 * t) * std::exp(-t / 0.05));
  }
  return h;
}

Mono Clap(Random& random, double rate) {
  Mono h = Noise(random, rate, 0.3, 0.12, 900, 1);
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double env = 0.4;
    // Three bursts 10 ms apart over a floor of 0.4. At t = 0.02 the sum is 0.4 + 0.007 + 0.082 + 1
    // = 1.49; a burst adds nothing before its start.
    for (double burst : {0.0, 0.01, 0.02}) env += t >= burst ? std::exp(-(t - burst) / 0.004) : 0;
    h[i] = static_cast<float>(h[i] * env);
  }
  return h;
}

// A minor chord of sawtooth voices, short and bright.
Mono Stab(double rate) {
  Mono h(static_cast<size_t>(0.2 * rate));
  constexpr double kNotes[4] = {220.0, 261.63, 329.63, 392.0};
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    // fmod gives 0 to 1, stretched here to -1 to 1. Four voices reach at most 4, or 1.2 after the
    // 0.3 below; going over 1 is fine because Render scales the finished mix.
    for (double hz : kNotes) v += 2 * std::fmod(t * hz, 1.0) - 1;
    h[i] = static_cast<float>(0.3 * v * std::exp(-t / 0.06) * std::min(1.0, t / 0.001));
  }
  return h;
}

// Both channels must have the same length, since bounds are checked against `left` alone. Sounds
// are added, so the order of laying them matters only for float rounding.
struct Mix {
  std::vector<float> left, right;
  void Lay(const Mono& hit, double seconds, double rate, double gain, double pan) {
    // Signed, because jitter can put a hit on the first beat before time 0: -1.5 ms at 44100 Hz is
    // sample -66. The part that falls outside the mix is dropped and the rest is kept.
    const auto at = static_cast<int64_t>(std::llround(seconds * rate));
    for (size_t i = 0; i < hit.size(); ++i) {
      const int64_t to = at + static_cast<int64_t>(i);
      if (to < 0 || to >= static_cast<int64_t>(left.size())) continue;
      // A pan of 0.2 gives gains of 0.8 left and 1.2 right; 0 leaves both at 1.
      left[static_cast<size_t>(to)] += static_cast<float>(hit[i] * gain * (1 - pan));
      right[static_cast<size_t>(to)] += static_cast<float>(hit[i] * gain * (1 + pan));
    }
  }
};

// A bass note: a sawtooth and a sine an octave down, plucked.
void Bass(Mix& mix, double rate, double seconds, double held, double hz, double gain) {
  // Clamped before the cast, because a negative value does not convert to an unsigned index.
  const auto at = static_cast<size_t>(std::max(0.0, seconds * rate));
  // The extra 30 ms hold the release, in which the envelope below falls in a straight line to
  // zero.
  const auto n = static_cast<size_t>((held + 0.03) * rate);
  double low = 0;
  for (size_t i = 0; i < n && at + i < mix.left.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double saw = 2 * std::fmod(t * hz, 1.0) - 1;
    // A low-pass with a fixed step per sample, so its cutoff follows the sample rate: about 585 Hz
    // at 44100 Hz, and higher at higher rates.
    low += 0.08 * (saw - low);
    const double env = std::min(1.0, t / 0.003) * (t > held ? std::max(0.0, 1 - (t - held) / 0.03) : 1.0);
    // sin(pi * hz * t) runs at hz / 2, the lower octave: a 55 Hz note has its sine at 27.5 Hz.
    const double v = (0.5 * low + 0.8 * std::sin(kPi * hz * t)) * env * gain;
    mix.left[at + i] += static_cast<float>(v);
    mix.right[at + i] += static_cast<float>(v);
  }
}

// Pads (slowly swelling chords that change at free times) and plucks at free
// times: music without a beat, for intros and breakdowns.
void Beatless(Mix& mix, Random& random, double rate, double from, double to) {
  const auto begin = static_cast<size_t>(from * rate), end = std::min(mix.left.size(), static_cast<size_t>(to * rate));
  constexpr double kChords[3][3] = {{110.0, 130.81, 164.81}, {98.0, 123.47, 146.83}, {87.31, 110.0, 130.81}};
  double nextChange = from, low = 0;
  int chord = 0;
  for (size_t i = begin; i < end; ++i) {
    const double t = static_cast<double>(i) / rate;
    // nextChange starts at `from`, so the first sample already changes the chord and the passage
    // opens on the second row of kChords.
    if (t >= nextChange) {
      chord = (chord + 1) % 3;
      nextChange = t + 2.5 + 2.5 * random.Uniform();
    }
    double v = 0;
    // Each note is two sawtooths detuned by 0.3 % either way. 110 Hz becomes 110.33 and 109.67 Hz,
    // which drift against each other at 0.66 Hz.
    for (double hz : kChords[chord])
      v += 2 * std::fmod(t * hz * 1.003, 1.0) - 1 + 2 * std::fmod(t * hz * 0.997, 1.0) - 1;
    low += 0.02 * (v - low);
    const double swell = 0.6 + 0.4 * std::sin(2 * kPi * 0.23 * t);
    // Two seconds in and one second out, reaching zero at `to`, so neither edge makes an onset.
    const double fade = std::min(1.0, (t - from) / 2.0) * std::min(1.0, (to - t) / 1.0);
    mix.left[i] += static_cast<float>(0.12 * low * swell * fade);
    mix.right[i] += static_cast<float>(0.12 * low * swell * fade);
  }
  // Plucks start no later than 0.5 s before `to` and last 0.4 s, so they end inside the passage.
  // The irregular spacing keeps them off a steady pulse.
  for (double t = from + random.Uniform(); t < to - 0.5; t += 0.15 + 0.6 * random.Uniform()) {
    // A random semitone in the octave above 440 Hz; a step of 3 gives 523.25 Hz.
    const double hz = 440.0 * std::pow(2.0, static_cast<double>(random.Next() % 12) / 12.0);
    const auto at = static_cast<size_t>(t * rate);
    for (size_t i = 0; i < static_cast<size_t>(0.4 * rate) && at + i < end; ++i) {
      const double s = static_cast<double>(i) / rate;
      const double v = 0.08 * std::sin(2 * kPi * hz * s) * std::exp(-s / 0.12);
      mix.left[at + i] += static_cast<float>(v);
      mix.right[at + i] += static_cast<float>(v);
    }
  }
}

// One bar of a groove: per voice, a step pattern ('X' accent, 'x' hit, 'o' ghost).
struct Pattern {
  // Each pattern string needs this many characters, because Render indexes them all up to it.
  int steps;  // per bar: 16 (sixteenths) or 12 (triplet eighths)
  const char* kick;
  const char* snare;
  const char* clap;
  const char* closedHat;
  const char* openHat;
  const char* bass;  // 'R' a bass note held to the next
  // With 16 steps a step is 0.25 beats, so a swing of 0.3 moves step 1 from beat 0.25 to 0.325.
  double swing;      // share of a step the odd steps come late
  double kickGain, hatGain;
};

// One per Groove, in its order: steps, kick, snare, clap, closed hat, open hat,
// bass, swing, kick gain, hat gain.
// clang-format off
const Pattern kPatterns[] = {
    {16, "X...X...X...X...", "................", "....X.......X...",
     "x.x.x.x.x.x.x.x.", "..X...X...X...X.", "..R...R...R...R.", 0, 1.0, 0.5},  // FourOnTheFloor
    {16, "X...X...X...X...", "................", "....o.......o...",
     "X.xX.xX.oX.xXx.X", "...X.....X....X.", "R..R..R.R..R..R.", 0, 0.55, 1.1},  // SyncopatedHats
    {16, "X...X...X...X...", "................", "................",
     "o.o.o.o.o.o.o.o.", "................", "R.......R.......", 0, 0.9, 0.4},  // DottedStabs
    {12, "X.....X.....", "...X.....X..", "............",
     "x.xx.xx.xx.x", "............", "R.....R..R..", 0, 1.0, 0.5},  // Shuffle
    {16, "X......xX.x.....", "....X.......X...", "................",
     "xoxoxoxoxoxoxoxo", "................", "R.....R.R.....R.", 0.3, 1.0, 0.6},  // Swing
    {16, "X.X.......XX....", "....X..o.o..X..o", "................",
     "x.x.x.x.x.x.x.x.", "..............x.", "R.........R.....", 0, 1.0, 0.6},  // Breakbeat
    {16, "X.........X.....", "....X.......X...", "................",
     "x.x.x.x.x.x.x.x.", "..............x.", "R-.......R......", 0, 1.0, 0.6},  // TwoStep
    {16, "X.....x.........", "........X.......", "................",
     "x.x.x.x.x.x.x.x.", "................", "R.....R.........", 0, 1.0, 0.6},  // HalfTime
    {16, "X.......X.......", "....X.......X...", "................",
     "..x...x...x...x.", "................", "R.......R.......", 0.1, 1.0, 0.5},  // Downtempo
};
// clang-format on

const Pattern& PatternOf(Groove g) { return kPatterns[static_cast<size_t>(g)]; }

// Characters other than these three are silent.
double Level(char c) { return c == 'X' ? 1.0 : c == 'x' ? 0.75 : c == 'o' ? 0.35 : 0.0; }

}  // namespace

// Built on the first call and kept for the life of the program, so references to it stay valid.
// The names serve as test names and WAV file names, so they must be unique and hold only letters,
// digits and underscores.
const std::vector<Case>& Cases() {
  // expectedBpm is the tempo in the octave 75 ... 180: a half-time groove's
  // pulse (kick to snare) folded into it; 0 is the mean of a drifting tempo.
  static const std::vector<Case> kCases = {
      {"house_124", Groove::FourOnTheFloor, 124.0, 124.0},
      {"techno_140_2", Groove::FourOnTheFloor, 140.2, 140.2, 0, 0, 32},
      {"house_127_off_beat_bass_breakdown", Groove::FourOnTheFloor, 127.0, 127.0, 0, 0, 24, 8},
      {"syncopated_hats_128_4", Groove::SyncopatedHats, 128.4, 128.4},
      {"dotted_stabs_123_3", Groove::DottedStabs, 123.3, 123.3},
      {"shuffle_triplets_101_7", Groove::Shuffle, 101.7, 101.7},
      {"swing_boom_bap_88_2", Groove::Swing, 88.2, 88.2},
      {"breakbeat_amen_170_3", Groove::Breakbeat, 170.3, 170.3, 0, 0, 40},
      {"breakbeat_136", Groove::Breakbeat, 136.0, 136.0},
      {"breakbeat_150", Groove::Breakbeat, 150.0, 150.0},
      {"breakbeat_165_2", Groove::Breakbeat, 165.2, 165.2},
      {"drum_and_bass_174", Groove::TwoStep, 174.0, 174.0, 0, 0, 40},
      {"half_time_hip_hop_142_6", Groove::HalfTime, 142.6, 142.6},
      {"downtempo_70_on_octave_140", Groove::Downtempo, 70.0, 140.0, 0, 0, 16},
      {"downtempo_76_5", Groove::Downtempo, 76.5, 76.5, 0, 0, 16},
      {"fast_179_5", Groove::FourOnTheFloor, 179.5, 179.5, 0, 0, 40},
      {"long_beatless_intro_122_7", Groove::FourOnTheFloor, 122.7, 122.7, 0, 45.0, 20},
      {"tempo_drifts_0_1_percent_130", Groove::FourOnTheFloor, 130.0, 0, 0.001, 0, 40},
      {"trance_138_breakdown_and_intro", Groove::SyncopatedHats, 138.0, 138.0, 0, 20.0, 24, 16},
  };
  return kCases;
}

Track Render(const Case& c, uint64_t seed, int sampleRate) {
  const double rate = sampleRate;
  // Tempo and groove enter the seed, so cases rendered with the same seed normally differ in noise
  // and jitter. 124 BPM with the first groove adds 124000.
  Random random(seed * 0x100000001B3ull + static_cast<uint64_t>(c.bpm * 1000) + static_cast<uint64_t>(c.groove));
  const Pattern& p = PatternOf(c.groove);
  const int bars = c.drumBars + c.breakdownBars;
  // Breakdown bars count as beats too: the grid runs on silently through them, and the drums
  // return in phase.
  const double beats = 4.0 * bars;
  const double beatSeconds = 60.0 / c.bpm;
  // The time of beat x: the tempo moves evenly from c.bpm at the first beat to
  // c.bpm x (1 + drift) at the last.
  const auto timeOf = [&](double x) { return c.introSeconds + beatSeconds * (x - c.drift * x * x / (2 * beats)); };
  const double drumsEnd = timeOf(beats);

  Track track;
  track.sampleRate = sampleRate;
  // The intro is left out. At 130 BPM with a drift of 0.001 over 160 beats, the drums last as long
  // as 159.92 beats at the starting tempo, so the mean is 130.065.
  track.meanBpm = 60.0 * beats / (drumsEnd - c.introSeconds);
  Mix mix;
  const auto frames = static_cast<size_t>((drumsEnd + kTailSeconds) * rate);
  mix.left.assign(frames, 0.0f);
  mix.right.assign(frames, 0.0f);

  // Cymbals: noise above 7 and 6 kHz, falling off 12 dB an octave below.
  Kit kit{Kick(rate),
          Snare(random, rate),
          Clap(random, rate),
          Noise(random, rate, 0.08, 0.02, 7000, 2),
          Noise(random, rate, 0.5, 0.12, 6000, 2),
          Stab(rate)};
  // The pads run half a second into the drums, fading out under them.
  if (c.introSeconds > 0) Beatless(mix, random, rate, 0, c.introSeconds + 0.5);
  // With 24 drum bars and 8 breakdown bars, bars 12 to 19 are the break. With none, both ends are
  // equal and no bar is skipped.
  const int breakFrom = c.drumBars / 2, breakTo = breakFrom + c.breakdownBars;
  if (c.breakdownBars > 0) Beatless(mix, random, rate, timeOf(4.0 * breakFrom), timeOf(4.0 * breakTo));

  constexpr double kBassRoots[4] = {55.0, 49.0, 43.65, 49.0};
  const double stepBeats = 4.0 / p.steps;
  for (int bar = 0; bar < bars; ++bar) {
    if (bar >= breakFrom && bar < breakTo) continue;
    for (int s = 0; s < p.steps; ++s) {
      const double x = 4.0 * bar + stepBeats * (s + (s % 2 == 1 ? p.swing : 0.0));
      const auto hit = [&](const Mono& sound, char c2, double gain, double pan) {
        // Leaving before the draws means that a silent step uses none; turning a '.' into a hit
        // shifts the jitter and gain of what follows.
        if (Level(c2) == 0) return;
        // Drawn per voice, so a kick and a clap on the same step land slightly apart.
        const double t = timeOf(x) + kJitterSeconds * random.Noise();
        mix.Lay(sound, t, rate, gain * Level(c2) * (1 + 0.1 * random.Noise()), pan);
      };
      hit(kit.kick, p.kick[s], 0.9 * p.kickGain, 0);
      hit(kit.snare, p.snare[s], 0.6, 0.05);
      hit(kit.clap, p.clap[s], 0.55, -0.05);
      hit(kit.closedHat, p.closedHat[s], 0.35 * p.hatGain, 0.2);
      hit(kit.openHat, p.openHat[s], 0.25 * p.hatGain, -0.2);
      if (p.bass[s] == 'R') {
        // The note runs until the next 'R', a '.' or the end of the bar; other characters, such as
        // '-', lengthen it. "R-......." is two steps, and an 'R' before a '.' is one.
        int length = 1;
        while (s + length < p.steps && p.bass[s + length] != 'R' && p.bass[s + length] != '.') ++length;
        // The factor 0.9 shortens the held part a little. The length uses the starting tempo even
        // in a drifting track; only the start follows the drift. Bass has no jitter.
        Bass(mix, rate, timeOf(x), stepBeats * length * beatSeconds * 0.9, kBassRoots[bar % 4], 0.35);
      }
    }
  }
  if (c.groove == Groove::DottedStabs) {
    // Stabs every three sixteenths, across the bar lines: a pulse at 4/3 of
    // the tempo, as loud as the kick.
    for (double x = 0; x < beats; x += 0.75) {
      // 0.75 is exact in binary, so x stays on the grid: 3.75 is still bar 0 and 4.5 is bar 1.
      // Stabs in the break are skipped, but x keeps counting, so their cycle resumes in step.
      const int bar = static_cast<int>(x / 4);
      if (bar >= breakFrom && bar < breakTo) continue;
      mix.Lay(kit.stab, timeOf(x) + kJitterSeconds * random.Noise(), rate, 0.7, 0);
    }
  }

  // The small floor prevents a division by zero when the mix is all zeros.
  float peak = 1e-6f;
  for (size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(mix.left[i]), std::fabs(mix.right[i])});
  // One gain for both channels keeps the panning. The loudest sample lands near 26214, so the
  // rounded values fit in 16 bits.
  const float gain = 0.8f * 32767.0f / peak;
  track.pcm.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    track.pcm[2 * i] = static_cast<int16_t>(std::lround(mix.left[i] * gain));
    track.pcm[2 * i + 1] = static_cast<int16_t>(std::lround(mix.right[i] * gain));
  }
  return track;
}

// The same n gives the same case. `name` must point to a string, which is overwritten.
Case LibraryCase(int n, std::string* name) {
  Random random(0x5EED0000ull + static_cast<uint64_t>(n));
  // Each groove at the tempi it is played at; a half-time groove's written
  // tempo is twice its pulse, which stays under the octave's floor.
  struct Range {
    Groove groove;
    double low, high;
  };
  constexpr Range kRanges[] = {
      {Groove::FourOnTheFloor, 115, 150}, {Groove::SyncopatedHats, 120, 145}, {Groove::DottedStabs, 118, 132},
      {Groove::Shuffle, 90, 125},         {Groove::Swing, 80, 100},           {Groove::Breakbeat, 125, 178},
      {Groove::TwoStep, 160, 178},        {Groove::HalfTime, 130, 148},       {Groove::Downtempo, 78, 110}};
  // Grooves take turns: n = 0 to 8 goes through the nine ranges once, and n = 10 is SyncopatedHats
  // again.
  const Range& r = kRanges[static_cast<size_t>(n) % std::size(kRanges)];
  // The name field stays null, as the text built below belongs to the caller's string; use *name
  // instead.
  Case c{nullptr, r.groove, 0, 0};
  // Rounded to 0.01 so that the two decimals in the name state the tempo in full.
  c.bpm = std::round((r.low + (r.high - r.low) * random.Uniform()) * 100) / 100;
  // No folding is needed, because the ranges above lie between 78 and 178, inside the octave 75 to
  // 180.
  c.expectedBpm = c.bpm;
  // The second draw happens only when there is an intro, so the bar counts below depend on this
  // outcome too.
  c.introSeconds = random.Uniform() < 0.3 ? 10 + 20 * random.Uniform() : 0;
  c.drumBars = 16 + 4 * static_cast<int>(random.Next() % 5);
  c.breakdownBars = random.Uniform() < 0.3 ? 8 : 0;
  char text[64];
  // n comes first and keeps the names apart even when groove and tempo repeat; 124 BPM for n = 0
  // would read lib000_0_124.00.
  std::snprintf(text, sizeof text, "lib%03d_%d_%.2f", n, static_cast<int>(r.groove), c.bpm);
  *name = text;
  return c;
}

}  // namespace tempo_corpus
