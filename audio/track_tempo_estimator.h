// TrackTempoEstimator: the tempo of a whole decoded track, to a hundredth of a
// BPM, for the pre-gig analysis (`tavrel-tool analyse`). The deck's live
// analysis (PeakStore) is a different, fixed algorithm and does not use this.
//
// How:
// 1. Onsets: spectral flux of the log energy in four bands (kick, body, mids,
//    cymbals), about 170 frames per second, each band above its local mean and
//    scaled by the height of its own onsets.
// 2. Period: the strongest autocorrelation peaks over 60 ... 240 BPM; each is
//    refined over the whole track by fitting a pulse train and its harmonics to
//    the onsets (the phase must hold from the first beat to the last, so the
//    error shrinks with the track's length), and the best fit is kept.
// 3. Beat: which pulse related to that period (1/2, 2/3, 3/4, 4/3, 3/2, 2x) is
//    the beat is settled from the bar down. The bar is the length over which
//    the rhythm repeats best; it is split in four, three or two while the
//    faster pulse's beats stand out comparably (kick, snare and body weigh
//    over cymbals); between a split in three and one in two or four, the kick
//    decides.
// 4. Octave: where both octaves fit the range, a kick on every beat of the
//    faster one, or a snare between the kicks (a backbeat), makes it the beat;
//    kick and snare together on the slower one's beats keep the slower.
// 5. The tempo is fitted once more at the beat, to a thousandth of a BPM.
// Bars without drums carry few onsets and add little to any candidate.
//
// Octave convention: the result lies in kMinBpm ... kMaxBpm (75 ... 180). A beat
// found below is doubled, above halved; inside the range the music decides
// (step 4), so a hip-hop track at 88 and a drum and bass track at 174 keep
// their tempo, and a half-time groove at 71.3 shows 142.6.
//
// Thread: none of its own; an instance is used by one thread at a time (it
// keeps its work buffers), separate instances run in parallel.
// Units: PCM is 16-bit interleaved, 1 or 2 channels; tempo in BPM; times in s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TrackTempoEstimate {
  bool found = false;     // false: too short, silent or without a beat
  double bpm = 0;         // kMinBpm ... kMaxBpm when found
  double confidence = 0;  // 0 ... 1: how far the beats stand out (see Estimate)
  double firstBeatS = 0;  // time of the first beat of the grid
};

class TrackTempoEstimator {
 public:
  static constexpr double kMinBpm = 75;
  static constexpr double kMaxBpm = 180;    // kMaxBpm / kMinBpm > 2: every tempo has a place
  static constexpr double kMinSeconds = 6;  // shorter audio has too few beats to fit

  TrackTempoEstimator();
  ~TrackTempoEstimator();

  // Pre: pcm holds `frames` frames of `channels` (1 or 2) interleaved samples at
  // sampleRate (4000 ... 192000 Hz); anything else returns not found.
  // Returns: the tempo; confidence is 1 - (the beat grid's mean onset strength at
  // a random phase) / (at the beat's phase): near 1 for a clean beat, near 0 for
  // none.
  TrackTempoEstimate Estimate(const int16_t* pcm, size_t frames, int channels, int sampleRate);

 private:
  struct Onset {
    double seconds;
    float strength;
  };
  class Spectrum;

  void MakeEnvelopes(const int16_t* pcm, size_t frames, int channels, int sampleRate);
  // The periods (envelope frames) of the strongest autocorrelation peaks.
  std::vector<double> StrongestPeriods() const;
  static int HarmonicsOf(double hz);
  // Returns: the frequency (Hz) near `hz` (within +-spread, relative) whose pulse
  // train fits the onsets best.
  double RefineBeatHz(double hz, double spread) const;
  double PulseFit(double hz, int harmonics) const;
  double ChooseBeatPeriod(double period) const;
  // Of a beat of `period` frames and one twice as fast, which is the beat.
  // Returns: 1 the faster (a kick on every beat of it, or the snare on its
  // beats without the kick: a backbeat), -1 the slower (kick and snare on its
  // beats, nothing like them between), 0 when they do not tell.
  int BackbeatOctave(double period) const;

  double framesPerSecond_ = 0;
  std::vector<float> structure_;               // kick, snare and body weighed over cymbals
  std::vector<float> peakWindow_;              // beat marks of structure_ (see Marks)
  std::vector<float> kickMarks_, snareMarks_;  // of the kick band, and of the snare's noise
  std::vector<Onset> onsets_;                  // from every band, for the timing
  double seconds_ = 0;
};
