// The tempo of one file: the track's decoder thread fills the PCM buffer as a
// deck's does; the deck's own analysis (a PeakStore, when given) finds the live
// estimates and final tempo, and the pre-gig estimator (when given) the whole
// track's tempo to a hundredth. Shared by `bpm` (one file, both) and `analyse`
// (a folder, the pre-gig tempo only).
// Thread: any; the buffers, store and estimator passed in belong to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "audio/peak_store.h"
#include "audio/track_tempo_estimator.h"
#include "common/wide_string.h"

struct TrackTempo {
  bool decoded = false;    // the deck's stream opened and decoded the file
  bool liveFinal = false;  // the deck's analysis reached a tempo
  float liveBpm = 0;
  TrackTempoEstimate pregig;  // found only when an estimator was given
  uint32_t durationMs = 0;
  double decodeSeconds = 0, estimateSeconds = 0;  // host time spent on each
  std::string error;
};

// Decodes the file at `devicePath` (through the current device root) into
// `pcm` (AudioEngine::kPcmBufferBytes), analysing it into `peaks` and with
// `estimator`; either may be null.
TrackTempo AnalyseTrackTempo(const WideString& devicePath, uint8_t* pcm, PeakStore* peaks,
                             TrackTempoEstimator* estimator);
