// tavrel-tool analyse [--root DIR] DEVICE-FOLDER: finds the tempo of every file a
// deck plays in the folder and its sub-folders, as a deck would, and stores it in
// the root's track settings file (existing cues are kept), so that the tracks of
// a gig show their BPM as soon as the stick is plugged in.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "library/track_settings_store.h"
#include "platform/files.h"
#include "platform/shared_memory.h"
#include "tools/tavrel-tool/library_root.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_tempo.h"

namespace {

// Device paths of the playable files under `folder` (ending in "\"), depth first
// in the browser's order.
void CollectPlayable(const WideString& folder, std::vector<WideString>& out) {
  const auto entries = platform::CurrentRoot()->List(folder.View());
  if (!entries) return;
  for (const platform::FolderEntry& e : *entries) {
    if (e.name.Empty() || e.name[0] == u'.') continue;
    if (e.isFolder) {
      CollectPlayable(folder + e.name + WideString(u"\\"), out);
    } else if (AudioEngine::IsPlayableFile(e.name.View())) {
      out.push_back(folder + e.name);
    }
  }
}

}  // namespace

int RunAnalyse(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string error;
  if (!UseLibraryRoot(args, &error)) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolUsage;
  }
  if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tavrel-tool analyse [--root DIR] DEVICE-FOLDER\n");
    return kToolUsage;
  }
  WideString folder = WideString::FromUtf8(args[0]);
  if (folder.Empty() || folder[folder.Length() - 1] != u'\\') folder += u"\\";
  if (!platform::CurrentRoot()->List(folder.View())) {
    std::fprintf(stderr, "tavrel-tool: %s cannot be listed\n", folder.ToUtf8().c_str());
    return kToolRefused;
  }
  std::vector<WideString> files;
  CollectPlayable(folder, files);

  auto pcm = platform::SharedMemory::Create(AudioEngine::kPcmBufferBytes);
  if (pcm == nullptr) {
    std::fprintf(stderr, "tavrel-tool: no memory for the decoded track\n");
    return kToolRefused;
  }
  TrackSettingsStore store;
  int stored = 0, failed = 0, noTempo = 0;
  double audioSeconds = 0, workSeconds = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].ToUtf8();
    const auto start = std::chrono::steady_clock::now();
    PeakStore peaks;
    const TrackTempo tempo = AnalyseTrackTempo(files[i], pcm->data(), peaks);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[%zu/%zu] %s: ", i + 1, files.size(), name.c_str());
    if (!tempo.decoded) {
      ++failed;
      std::printf("failed (%s)\n", tempo.error.c_str());
    } else if (!tempo.final) {
      ++noTempo;
      std::printf("no tempo found (%.1f s of audio)\n", tempo.durationMs / 1000.0);
    } else {
      TrackSettings record;
      if (!store.Get(files[i].View(), &record)) record.path = files[i];
      record.bpm = tempo.bpm;
      store.Update(record);
      ++stored;
      audioSeconds += tempo.durationMs / 1000.0;
      workSeconds += seconds;
      std::printf("%s BPM (%.1f s of audio in %.2f s, %.0fx real time)\n",
                  WideString(FormatBpm(tempo.bpm)).ToUtf8().c_str(), tempo.durationMs / 1000.0, seconds,
                  seconds > 0 ? tempo.durationMs / 1000.0 / seconds : 0.0);
    }
    std::fflush(stdout);
  }
  const bool saved = store.Save();
  std::printf("%d of %zu files stored, %d without a tempo, %d failed; %.0fx real time overall; %s %s\n", stored,
              files.size(), noTempo, failed, workSeconds > 0 ? audioSeconds / workSeconds : 0.0,
              saved ? "saved to" : "could not save", WideString(TrackSettingsStore::kFilePath).ToUtf8().c_str());
  return saved ? kToolOk : kToolRefused;
}
