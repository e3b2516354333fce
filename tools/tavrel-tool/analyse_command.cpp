// tavrel-tool analyse [--root DIR] [--force] [--jobs N] DEVICE-FOLDER: finds the
// tempo of every file a deck plays in the folder and its sub-folders with the
// pre-gig estimator (to a hundredth of a BPM) and stores it in the root's track
// settings file (existing cues are kept), so that the tracks of a gig show and
// sync with their tempo as soon as the stick is plugged in.
//
// One track per core: each worker decodes into its own PCM buffer and runs
// its own estimator; the main thread prints and stores the results as they
// come. Tracks the store already knows are skipped unless --force.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "library/track_settings_store.h"
#include "platform/files.h"
#include "platform/shared_memory.h"
#include "tools/tavrel-tool/library_root.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_tempo.h"

namespace {

using Clock = std::chrono::steady_clock;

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

std::string Duration(double seconds) {
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The work list and what the workers hand back, under one lock.
class Jobs {
 public:
  explicit Jobs(const std::vector<WideString>& files) : files_(files) {}

  // Thread: a worker. Returns: false when no file is left.
  bool Take(size_t* index) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (next_ == files_.size()) return false;
    *index = next_++;
    running_.insert(*index);
    return true;
  }
  // Thread: a worker.
  void Finish(size_t index, TrackTempo tempo) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_.erase(index);
    done_.push_back({index, std::move(tempo)});
    changed_.notify_all();
  }
  void WorkerEnded() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++workersEnded_;
    changed_.notify_all();
  }
  // Thread: the main thread. Waits for results (or every worker's end) and
  // moves them out, with the files being analysed now.
  // Returns: false when every worker has ended and nothing is left.
  bool Wait(std::vector<std::pair<size_t, TrackTempo>>* out, int workers, std::vector<size_t>* running) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return !done_.empty() || workersEnded_ == workers; });
    out->assign(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    running->assign(running_.begin(), running_.end());
    return !out->empty() || workersEnded_ < workers;
  }

 private:
  const std::vector<WideString>& files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  std::set<size_t> running_;
  int workersEnded_ = 0;
  std::deque<std::pair<size_t, TrackTempo>> done_;
};

// One track at a time on its own buffer and estimator.
void Work(const std::vector<WideString>& files, Jobs& jobs) {
  auto pcm = platform::SharedMemory::Create(AudioEngine::kPcmBufferBytes);
  TrackTempoEstimator estimator;
  size_t index = 0;
  while (pcm != nullptr && jobs.Take(&index)) {
    jobs.Finish(index, AnalyseTrackTempo(files[index], pcm->data(), nullptr, &estimator));
  }
  jobs.WorkerEnded();
}

// Prints result lines, and on a terminal keeps a progress line under them.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total), terminal_(isatty(STDOUT_FILENO) == 1), start_(Clock::now()) {}

  void Line(const std::string& text) {
    if (terminal_) std::printf("\r\033[K");
    std::printf("%s\n", text.c_str());
  }
  // On a terminal: done/total, the time left at the pace so far, the files being analysed.
  void Status(size_t done, const std::string& current) {
    if (!terminal_ || done == total_) {
      std::fflush(stdout);
      return;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::string left =
        done == 0 ? "--:--" : Duration(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done));
    std::string line =
        "analysing " + std::to_string(done) + "/" + std::to_string(total_) + ", " + left + " left: " + current;
    constexpr size_t kWidth = 100;  // most terminals; a longer line would wrap and not be redrawn
    if (line.size() > kWidth) line = line.substr(0, kWidth - 3) + "...";
    std::printf("\r\033[K%s", line.c_str());
    std::fflush(stdout);
  }
  void End() {
    if (terminal_) std::printf("\r\033[K");
  }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  const size_t total_;
  const bool terminal_;
  const Clock::time_point start_;
};

}  // namespace

int RunAnalyse(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string error, jobsText;
  if (!UseLibraryRoot(args, &error)) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolUsage;
  }
  const bool force = TakeFlag(args, "--force");
  int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (TakeOption(args, "--jobs", &jobsText)) {
    workers = std::atoi(jobsText.c_str());
    if (workers < 1 || workers > 256) {
      std::fprintf(stderr, "tavrel-tool: --jobs takes 1 ... 256\n");
      return kToolUsage;
    }
  }
  if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tavrel-tool analyse [--root DIR] [--force] [--jobs N] DEVICE-FOLDER\n");
    return kToolUsage;
  }
  WideString folder = WideString::FromUtf8(args[0]);
  if (folder.Empty() || folder[folder.Length() - 1] != u'\\') folder += u"\\";
  if (!platform::CurrentRoot()->List(folder.View())) {
    std::fprintf(stderr, "tavrel-tool: %s cannot be listed\n", folder.ToUtf8().c_str());
    return kToolRefused;
  }
  std::vector<WideString> found;
  CollectPlayable(folder, found);

  TrackSettingsStore store;
  std::vector<WideString> files;
  for (const WideString& f : found) {
    const auto record = store.Find(f.View());
    if (force || !record || record->bpm <= 0) files.push_back(f);
  }
  const size_t known = found.size() - files.size();
  if (known > 0)
    std::printf("%zu of %zu files already have a tempo (--force analyses them again)\n", known, found.size());
  workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(workers), std::max<size_t>(files.size(), 1)));

  store.StartAutoSave();  // an interrupted run keeps what it found
  Jobs jobs(files);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(Work, std::cref(files), std::ref(jobs));

  Progress progress(files.size());
  int stored = 0, failed = 0, noTempo = 0;
  size_t done = 0;
  double audioSeconds = 0;
  std::vector<std::pair<size_t, TrackTempo>> results;
  std::vector<size_t> running;
  progress.Status(0, files.empty() ? "" : files[0].ToUtf8());
  while (jobs.Wait(&results, workers, &running)) {
    for (auto& [index, tempo] : results) {
      ++done;
      const std::string name = files[index].ToUtf8();
      char text[160];
      if (tempo.decoded) audioSeconds += tempo.durationMs / 1000.0;
      if (!tempo.decoded) {
        ++failed;
        std::snprintf(text, sizeof text, "failed (%s)", tempo.error.c_str());
      } else if (!tempo.pregig.found) {
        ++noTempo;
        std::snprintf(text, sizeof text, "no tempo found (%.1f s of audio)", tempo.durationMs / 1000.0);
      } else {
        store.SetTempo(files[index].View(), static_cast<float>(tempo.pregig.bpm));
        ++stored;
        const double seconds = tempo.decodeSeconds + tempo.estimateSeconds;
        std::snprintf(text, sizeof text, "%.2f BPM, confidence %.2f (%.1f s of audio in %.2f s, %.0fx real time)",
                      tempo.pregig.bpm, tempo.pregig.confidence, tempo.durationMs / 1000.0, seconds,
                      seconds > 0 ? tempo.durationMs / 1000.0 / seconds : 0.0);
      }
      progress.Line("[" + std::to_string(done) + "/" + std::to_string(files.size()) + "] " + name + ": " + text);
    }
    std::string current;
    for (size_t index : running) current += (current.empty() ? "" : ", ") + files[index].ToUtf8();
    progress.Status(done, current);
  }
  for (std::thread& t : threads) t.join();
  progress.End();
  if (done < files.size()) {
    std::printf("%zu files not analysed: no memory for a decoded track\n", files.size() - done);
    failed += static_cast<int>(files.size() - done);
  }
  store.StopAutoSave();
  const bool saved = store.Save();
  const double wall = progress.Elapsed();
  // Per core: against the CPU time of the whole process (decoders, estimators
  // and this thread), which other programs on the machine do not inflate.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf(
      "%d of %zu files stored, %d without a tempo, %d failed, %zu already known; %.0f s of audio in %.1f s on %d "
      "workers (%.1f s of CPU): %.0fx real time per core, %.0fx overall; %s %s\n",
      stored, files.size(), noTempo, failed, known, audioSeconds, wall, workers, cpu,
      cpu > 0 ? audioSeconds / cpu : 0.0, wall > 0 ? audioSeconds / wall : 0.0, saved ? "saved to" : "could not save",
      WideString(TrackSettingsStore::kFilePath).ToUtf8().c_str());
  return saved ? kToolOk : kToolRefused;
}
