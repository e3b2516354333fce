// tavrel-tool bpm FILE [--json]: decodes the file as a deck's track does and
// prints the tempo estimates and the final tempo.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/peak_store.h"
#include "audio/track.h"
#include "platform/shared_memory.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"

int RunBpm(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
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
  if (!AudioEngine::IsPlayableFile(path.View())) {
    std::fprintf(stderr, "tavrel-tool: %s is not a file type a deck plays\n", args[0].c_str());
    return kToolRefused;
  }
  auto buffer = platform::SharedMemory::Create(AudioEngine::kPcmBufferBytes);
  if (buffer == nullptr) return kToolRefused;
  PeakStore store;
  Track track(nullptr, path, buffer->data(), AudioEngine::kPcmBufferBytes, &store, 0);
  if (!track.usable()) {
    std::fprintf(stderr, "tavrel-tool: %s cannot be decoded\n", args[0].c_str());
    return kToolRefused;
  }
  track.StartDecoding();
  track.WaitUntilDecoded(-1);

  const auto estimates = store.estimates();
  const int run = store.estimatesRun();
  const bool final = store.analysisDone() && store.bpm() > 0;
  bool anyPeriod = false;
  for (int i = 0; i < run; ++i) anyPeriod |= estimates[i] > 0;

  if (json) {
    std::printf("{\"estimates\": [");
    for (int i = 0; i < run; ++i) {
      if (estimates[i] > 0) std::printf("%s%g", i ? ", " : "", estimates[i]);
      else std::printf("%snull", i ? ", " : "");  // a silent window
    }
    std::printf("], \"bpm\": ");
    if (final) std::printf("%g", store.bpm());
    else std::printf("null");
    if (anyPeriod) {
      std::printf(", \"beatLengthMs\": %d, \"beatPoints\": %d}\n", store.beatLengthMs(), store.beatPoints());
    } else {
      std::printf(", \"beatLengthMs\": null, \"beatPoints\": null}\n");
    }
    return kToolOk;
  }
  std::printf("estimates:");
  for (int i = 0; i < run; ++i) {
    if (estimates[i] > 0) std::printf(" %g", estimates[i]);
    else std::printf(" -");
  }
  std::printf("%s\n", run == 0 ? " none (the track is shorter than 11.6 s)" : "");
  if (final) std::printf("bpm: %g\n", store.bpm());
  else std::printf("bpm: none (%s)\n", run < 6 ? "the track ends before 29 s" : "no beat found");
  if (anyPeriod) std::printf("beat length: %d ms (%d peak values)\n", store.beatLengthMs(), store.beatPoints());
  return kToolOk;
}
