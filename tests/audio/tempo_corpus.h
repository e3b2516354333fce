// Generated tracks of known tempo for the pre-gig tempo estimator: drum
// grooves that trip tempo finders (syncopated cymbals, triplets, swing, breaks,
// half-time, polyrhythmic stabs), with bass, pads, beatless intros and
// breakdowns, and a tempo that may drift. Used by the corpus test, the
// estimator's benchmark and the tempo-corpus writer (peers' comparison, a
// library of many tracks).
//
// Units: 16-bit interleaved stereo; tempo in BPM; times in seconds.
// Deterministic: the same case and seed give the same samples (no clocks, no
// library random numbers). Thread: any; calls share nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tempo_corpus {

enum class Groove {
  FourOnTheFloor,  // kick every beat, clap on 2 and 4, off-beat open hat, off-beat bass
  SyncopatedHats,  // kick every beat under loud syncopated sixteenth hats
  DottedStabs,     // a soft kick under loud chord stabs every three sixteenths
  Shuffle,         // 12/8: kick on 1 and 3, snare on 2 and 4, triplet hats
  Swing,           // boom-bap: kick and snare on the beats, swung sixteenths
  Breakbeat,       // a chopped break: kick, snare on 2 and 4, ghost notes
  TwoStep,         // drum and bass: kick on 1 and the and of 3, snare on 2 and 4
  HalfTime,        // kick on 1, snare on 3 only, eighth hats
  Downtempo,       // kick on 1 and 3, snare on 2 and 4, sparse hats
};

struct Case {
  const char* name;
  Groove groove;
  double bpm;               // at the first beat
  double expectedBpm;       // the tempo in the estimator's octave (75 ... 180); 0: the mean tempo
  double drift = 0;         // relative tempo change from the first beat to the last (0.001: 0.1 %)
  double introSeconds = 0;  // pads and free plucks before the drums start
  int drumBars = 24;
  int breakdownBars = 0;  // bars of pads alone in the middle of the drums
};

struct Track {
  std::vector<int16_t> pcm;  // interleaved stereo
  int sampleRate = 44100;
  double meanBpm = 0;  // beats of the drums / their duration
};

// The cases of the corpus test, across 70 ... 180 BPM.
const std::vector<Case>& Cases();

// Pre: c.bpm 40 ... 250.
Track Render(const Case& c, uint64_t seed, int sampleRate = 44100);

// A varied case for a library of generated tracks (the n-th of many).
Case LibraryCase(int n, std::string* name);

}  // namespace tempo_corpus
