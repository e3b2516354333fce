// The tempo of one file as a deck finds it: the track's decoder thread fills the
// PCM buffer and the peak store, whose analysis gives the estimates and the final
// tempo. Shared by `bpm` (one file) and `analyse` (a folder).
#pragma once

#include <cstdint>
#include <string>

#include "audio/peak_store.h"
#include "common/wide_string.h"

struct TrackTempo {
  bool decoded = false;  // the deck's stream opened and decoded the file
  bool final = false;    // the analysis reached a tempo
  float bpm = 0;
  uint32_t durationMs = 0;
  std::string error;
};

// Decodes the file at `devicePath` (through the current device root) into
// `pcm` (AudioEngine::kPcmBufferBytes) and analyses it into `peaks`.
TrackTempo AnalyseTrackTempo(const WideString& devicePath, uint8_t* pcm, PeakStore& peaks);
