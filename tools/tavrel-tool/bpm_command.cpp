// tavrel-tool bpm FILE [--json]: decodes the file as a deck's track does and
// prints the deck's tempo estimates and final tempo, then the pre-gig tempo
// (what `analyse` stores) with its confidence.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/peak_store.h"
#include "platform/shared_memory.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"
#include "tools/tavrel-tool/track_tempo.h"

// Everything that can fail comes first, before any result is printed, so with --json stdout gets
// one whole object or none. Finding no tempo is not a failure: it prints null or "none" and still
// returns kToolOk.
int RunBpm(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  // Taken out before the count below, which then expects FILE alone.
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tavrel-tool bpm FILE [--json]\n");
    return kToolUsage;
  }
  std::string error;
  const WideString path = DevicePathForHostFile(args[0], &error);
  if (path.Empty()) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolRefused;
  }
  auto buffer = platform::SharedMemory::Create(AudioEngine::kPcmBufferBytes);
  if (buffer == nullptr) return kToolRefused;
  PeakStore store;
  TrackTempoEstimator estimator;
  // Fills the store with the deck's estimates besides returning the pre-gig tempo, so the store is
  // read only after this call.
  const TrackTempo tempo = AnalyseTrackTempo(path, buffer->data(), &store, &estimator);
  if (!tempo.decoded) {
    std::fprintf(stderr, "tavrel-tool: %s %s\n", args[0].c_str(), tempo.error.c_str());
    return kToolRefused;
  }

  const auto estimates = store.estimates();
  const int run = store.estimatesRun();
  const bool final = tempo.liveFinal;
  const TrackTempoEstimate& pregig = tempo.pregig;
  bool anyPeriod = false;
  // One positive estimate is enough for the beat length to be printed, even when there is no final
  // tempo.
  for (int i = 0; i < run; ++i) anyPeriod |= estimates[i] > 0;

  if (json) {
    std::printf("{\"estimates\": [");
    for (int i = 0; i < run; ++i) {
      // Estimates of 128, 0 and 127.5 print as [128, null, 127.5].
      if (estimates[i] > 0) std::printf("%s%g", i ? ", " : "", estimates[i]);
      else std::printf("%snull", i ? ", " : "");  // a silent window
    }
    std::printf("], \"bpm\": ");
    if (final) std::printf("%g", store.bpm());
    else std::printf("null");
    if (anyPeriod) {
      std::printf(", \"beatLengthMs\": %d, \"beatPoints\": %d", store.beatLengthMs(), store.beatPoints());
    } else {
      std::printf(", \"beatLengthMs\": null, \"beatPoints\": null");
    }
    if (pregig.found) {
      // Closes both the pregig object and the outer one, while the other branch closes only the
      // outer. A field added after pregig has to change both. The first beat is held in seconds:
      // 0.25 prints as 250.
      std::printf(", \"pregig\": {\"bpm\": %.2f, \"confidence\": %.2f, \"firstBeatMs\": %.0f}}\n", pregig.bpm,
                  pregig.confidence, pregig.firstBeatS * 1000);
    } else {
      std::printf(", \"pregig\": null}\n");
    }
    return kToolOk;
  }
  std::printf("estimates:");
  for (int i = 0; i < run; ++i) {
    if (estimates[i] > 0) std::printf(" %g", estimates[i]);
    else std::printf(" -");
  }
  std::printf("%s\n", run == 0 ? " none (the track is shorter than 11.6 s)" : "");
  // Fewer than six estimates means the track was too short; with six or more, they led to no beat.
  if (final) std::printf("bpm: %g\n", store.bpm());
  else std::printf("bpm: none (%s)\n", run < 6 ? "the track ends before 29 s" : "no beat found");
  if (anyPeriod) std::printf("beat length: %d ms (%d peak values)\n", store.beatLengthMs(), store.beatPoints());
  if (pregig.found) {
    std::printf("pre-gig bpm: %.2f (confidence %.2f, first beat at %.0f ms)\n", pregig.bpm, pregig.confidence,
                pregig.firstBeatS * 1000);
  } else {
    std::printf("pre-gig bpm: none (no steady beat found)\n");
  }
  return kToolOk;
}
