#include "tools/tavrel-tool/track_tempo.h"

#include "audio/audio_engine.h"
#include "audio/track.h"

TrackTempo AnalyseTrackTempo(const WideString& devicePath, uint8_t* pcm, PeakStore& peaks) {
  TrackTempo result;
  if (!AudioEngine::IsPlayableFile(devicePath.View())) {
    result.error = "is not a file type a deck plays";
    return result;
  }
  Track track(nullptr, devicePath, pcm, AudioEngine::kPcmBufferBytes, &peaks, 0);
  if (!track.usable()) {
    result.error = "cannot be decoded";
    return result;
  }
  track.StartDecoding();
  track.WaitUntilDecoded(-1);
  result.decoded = true;
  result.durationMs = track.durationMs();
  result.final = peaks.analysisDone() && peaks.bpm() > 0;
  result.bpm = peaks.bpm();
  return result;
}
