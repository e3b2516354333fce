/*
 * Decodes a whole track into the caller's buffer and gathers up to two tempo results from it: the
 * one the peak store reached during decoding, and the one the estimator works out afterwards from
 * the finished samples.
 */
#include "tools/tavrel-tool/track_tempo.h"

#include <chrono>

#include "audio/audio_engine.h"
#include "audio/track.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TrackTempo AnalyseTrackTempo(const WideString& devicePath, uint8_t* pcm, PeakStore* peaks,
                             TrackTempoEstimator* estimator) {
  TrackTempo result;
  if (!AudioEngine::IsPlayableFile(devicePath.View())) {
    result.error = "is not a file type a deck plays";
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  Track track(nullptr, devicePath, pcm, AudioEngine::kPcmBufferBytes, peaks, 0);
  if (!track.usable()) {
    result.error = "cannot be decoded";
    return result;
  }
  track.StartDecoding();
  // The peak store, the byte count and the samples are read only after this wait, when the decoder
  // has finished with them.
  track.WaitUntilDecoded(-1);
  result.decodeSeconds = SecondsSince(start);
  result.decoded = true;
  result.durationMs = track.durationMs();
  if (peaks != nullptr) {
    result.liveFinal = peaks->analysisDone() && peaks->bpm() > 0;
    result.liveBpm = peaks->bpm();
  }
  if (estimator != nullptr) {
    const auto estimating = std::chrono::steady_clock::now();
    // The estimator counts frames, not bytes: with 16-bit stereo a frame is 4 bytes, so 4000
    // decoded bytes are 1000 frames.
    const auto frameBytes = static_cast<uint32_t>(Track::kTrackBits / 8 * track.channels());
    result.pregig = estimator->Estimate(reinterpret_cast<const int16_t*>(pcm), track.decodedBytes() / frameBytes,
                                        track.channels(), track.sampleRate());
    result.estimateSeconds = SecondsSince(estimating);
  }
  return result;
}
