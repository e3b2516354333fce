// TrackSettingsStore: the tempo and three hot cues of every analysed track, kept
// by the track's full device path, loaded at start-up from
// "\NandFlash\MediaData\MediaData.txt" and written back when changed.
//
// The file: UTF-16 LE without a byte-order mark, CR LF lines, five per record:
//   [TRACKPATH]="\Storage Card\Music\a.mp3"
//   [BPM]="127.96"   (two decimals; any decimal number is read, "128.0" too)
//   [CUE1]="-1"   [CUE2]="..."   [CUE3]="..."   (one per line)
// at most kMaxSavedRecords records, in the order they were added.
//
// Lookups match a path ignoring case but only among records whose hash (taken
// over the exact characters) is equal, so "\A.MP3" does not find "\a.mp3".
//
// Saving never leaves a truncated file: the text goes to a temporary file in the
// same folder, is flushed, and replaces the old file in one rename; a failed
// save keeps the store dirty so the next save tries again. With StartAutoSave a
// background thread saves a few seconds after each burst of changes, so a power
// cut loses seconds of work, not an evening's.
//
// Thread: every operation may be called from any thread (the UI thread updates,
// the scan threads look up, the auto-save thread saves); one lock guards the
// records and is held only to copy, never across file I/O. Cues are positions
// as the deck stores them, -1 = not set; the tempo is in beats per minute.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/completion_count.h"
#include "common/wide_string.h"
#include "common/worker_thread.h"
#include "platform/sync.h"

struct TrackSettings {
  WideString path;
  float bpm = 0.0f;
  int32_t cue1 = -1, cue2 = -1, cue3 = -1;
};

// A tempo as the browser and the console show it: "%.1f". The file keeps two
// decimals, so a tempo found to a hundredth keeps it.
std::u16string FormatBpm(float bpm);

class TrackSettingsStore {
 public:
  static constexpr int kMaxSavedRecords = 2000;
  static constexpr std::u16string_view kFolder = u"\\NandFlash\\MediaData\\";
  static constexpr std::u16string_view kFilePath = u"\\NandFlash\\MediaData\\MediaData.txt";
  // The console's live tempo is shown with one decimal; smaller changes are noise.
  static constexpr float kBpmChangeThreshold = 0.1f;
  static constexpr int kAutoSaveDelayMs = 3000;  // a burst of cue edits goes into one save

  // Empty and clean, then Load().
  TrackSettingsStore();
  // Stops the auto-save thread (without a last save: power-off saves explicitly).
  ~TrackSettingsStore();
  TrackSettingsStore(const TrackSettingsStore&) = delete;
  TrackSettingsStore& operator=(const TrackSettingsStore&) = delete;

  // Adds the records of the file to those held (first of a path wins; dirty untouched).
  // Returns: false when the file cannot be opened.
  bool Load();
  // Adds the records of a file's text (the same rules as Load).
  void LoadText(std::u16string_view text);
  // Returns: a copy of the record for `path`; none for an empty or unknown path.
  std::optional<TrackSettings> Find(std::u16string_view path) const;
  // Stores a copy when no record has its path. Returns: false when one has (it wins).
  bool Add(const TrackSettings& record);
  // Returns: false (out untouched) when no record has the path.
  bool Get(std::u16string_view path, TrackSettings* out) const;
  // Changes the record of record.path: the tempo only when it moved by more than
  // kBpmChangeThreshold, each cue when it differs; adds it when there is none.
  // Marks the store dirty when something changed. Returns: true.
  bool Update(const TrackSettings& record);
  // Stores `bpm` for `path` as it is, without Update's threshold (the pre-gig
  // analysis is more precise than the console's live tempo); adds a record with
  // unset cues when there is none. Marks the store dirty when the file's text
  // of the tempo changes.
  void SetTempo(std::u16string_view path, float bpm);
  // Writes the file when dirty (see the top). Returns: true when nothing needed
  // saving or the file was replaced.
  bool Save();
  void Clear();

  int Count() const;
  bool Dirty() const;
  // The file's text for the first kMaxSavedRecords records, as Save writes it.
  std::u16string Text() const;

  // Saves on a thread of its own delayMs after a change (changes within the delay
  // go into the same save). Idempotent; StopAutoSave waits for a running save.
  void StartAutoSave(int delayMs = kAutoSaveDelayMs);
  void StopAutoSave();
  // Files written since construction, and a wait for a number of them (for
  // callers that must know a change reached the storage). Returns: false on time-out.
  uint64_t SavesCompleted() const { return savesCompleted_.Count(); }
  bool WaitForSaves(uint64_t count, int timeoutMs) const { return savesCompleted_.WaitFor(count, timeoutMs); }

  static uint32_t PathHash(std::u16string_view path);

 private:
  struct Node {
    TrackSettings record;
    int index = 0;
    uint32_t hash = 0;
  };
  class AutoSaver;

  const Node* FindLocked(std::u16string_view path) const;
  bool AddLocked(const TrackSettings& record);
  std::u16string TextLocked() const;
  void MarkDirtyLocked();

  mutable std::mutex mutex_;  // records, dirty, the auto-saver's pointer
  std::list<Node> nodes_;     // insertion order
  int nextIndex_ = 0;
  bool dirty_ = false;
  std::mutex saveMutex_;  // one save at a time writes the temporary file
  CompletionCount savesCompleted_;
  WorkerPtr<AutoSaver> autoSaver_;
};
