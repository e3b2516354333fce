// TrackTempoEstimator: the tempo of a whole decoded track, to a hundredth of a
// BPM, for the pre-gig analysis (`tavrel-tool analyse`). The deck's live
// analysis (PeakStore) is a different, fixed algorithm and does not use this.
//
// How: an onset-strength envelope (spectral flux of the log energy in four
// bands, about 170 frames per second) is searched for its beat period by
// autocorrelation over 40 ... 240 BPM. That period is refined over the whole
// track by fitting a pulse train and its harmonics to the onsets (the phase
// must hold from the first beat to the last, so the error shrinks with the
// track's length). Which of the related pulses (1/2, 2/3, 3/4, 4/3, 3/2, 2x) is
// the beat is settled from a slow pulse (a few bars) down: a faster pulse is
// taken while its added beats stand out from the background at least half as
// much as the beats already taken, weighing kick, snare and body over cymbals.
// Bars without drums carry no onsets and so add nothing to any candidate.
//
// Octave convention: the result lies in kMinBpm ... kMaxBpm (75 ... 180). A beat
// found below is doubled, above halved; inside the range the music decides,
// so a track at 85 and one at 170 keep their tempo.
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

  // The onset envelope of the last Estimate (frames per second: framesPerSecond()),
  // for tests and tools that look inside.
  const std::vector<float>& envelope() const { return structure_; }
  double framesPerSecond() const { return framesPerSecond_; }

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
  // With the kick's downbeats as the phase of a beat of `period` frames.
  // Returns: 1 when the snares sound on its off-beats (the beat is twice as
  // fast), -1 when on its beats, 0 when they do not tell.
  int BackbeatOctave(double period) const;

  double framesPerSecond_ = 0;
  std::vector<float> structure_;               // kick, snare and body weighed over cymbals
  std::vector<float> peakWindow_;              // beat marks of structure_ (see Marks)
  std::vector<float> kickMarks_, snareMarks_;  // of the kick band, and of the snare's noise
  std::vector<Onset> onsets_;                  // from every band, for the timing
  double seconds_ = 0;
};
