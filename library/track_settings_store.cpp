#include "library/track_settings_store.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

constexpr std::u16string_view kPathKey = u"[TRACKPATH]=";
constexpr std::u16string_view kBpmKey = u"[BPM]=";
constexpr std::u16string_view kCueKeys[3] = {u"[CUE1]=", u"[CUE2]=", u"[CUE3]="};
constexpr std::u16string_view kTempPath = u"\\NandFlash\\MediaData\\MediaData.tmp";
constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr char16_t kQuote = u'"';

// Longest values a record may carry: a device path of 259 characters, and a
// number as long as the longest the store writes itself ("%.2f" of the largest
// float takes 42), so whatever was saved loads again. A longer value cannot
// name a real file or a real number, so its record is skipped rather than cut
// into a different one.
constexpr size_t kMaxPathUnits = 259;
constexpr size_t kMaxNumberUnits = 47;
// The file is read up to this size: 2000 records of the longest path take about
// 1.5 MB; anything past 4 MiB was not written by the store.
constexpr int64_t kMaxFileBytes = int64_t{4} << 20;

// One record's values: the text between the quotation marks after each key.
struct Field {
  std::u16string_view value;
  size_t end = 0;  // just past the closing quotation mark
};

// Finds `key` from `from`, then the quoted value that starts `skip` units after the
// key's start (just past its opening quotation mark).
std::optional<Field> ReadField(std::u16string_view text, size_t from, std::u16string_view key) {
  const size_t at = text.find(key, from);
  if (at == std::u16string_view::npos) return std::nullopt;
  const size_t start = at + key.size() + 1;
  if (start > text.size()) return std::nullopt;
  const size_t close = text.find(kQuote, start);
  if (close == std::u16string_view::npos) return std::nullopt;
  return Field{text.substr(start, close - start), close + 1};
}

std::string Ascii(std::u16string_view value) {
  std::string out;
  for (char16_t c : value) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A tempo the console could not have stored ("nan", "inf", negative, absurd)
// reads as unknown: it would otherwise reach sync and the pitch as a NaN.
constexpr double kMaxStoredBpm = 1000;
float ParseBpm(std::u16string_view value) {
  const double bpm = std::strtod(Ascii(value).c_str(), nullptr);
  return std::isfinite(bpm) && bpm > 0 && bpm < kMaxStoredBpm ? static_cast<float>(bpm) : 0.0f;
}

int32_t ParseCue(std::u16string_view value) {
  const long long v = std::strtoll(Ascii(value).c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void AppendLine(std::u16string& out, std::u16string_view key, std::u16string_view value) {
  out += key;
  out += kQuote;
  out += value;
  out += kQuote;
  out += kLineEnd;
}

std::u16string Ascii16(const char* text) {
  std::u16string out;
  while (*text) out += static_cast<char16_t>(*text++);
  return out;
}

std::u16string FormatDecimals(float v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(v));
  return Ascii16(text);
}

// The tempo in the file: two decimals, a hundredth of a BPM.
std::u16string FormatStoredBpm(float bpm) { return FormatDecimals(bpm, 2); }

std::u16string FormatInt(int32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", v);
  return Ascii16(buffer);
}

}  // namespace

std::u16string FormatBpm(float bpm) { return FormatDecimals(bpm, 1); }

// Waits for a change, lets the burst settle for the delay, then saves.
class TrackSettingsStore::AutoSaver : public WorkerThread {
 public:
  AutoSaver(TrackSettingsStore& store, int delayMs) : store_(store), delayMs_(delayMs) {}
  void Run() override {
    while (AwaitPass()) {
      changed_.Wait();
      if (StopRequested() || !WaitFor(delayMs_)) return;
      store_.Save();
    }
  }
  void Wake() { changed_.Signal(); }

 private:
  TrackSettingsStore& store_;
  const int delayMs_;
  platform::AutoResetEvent changed_;
};

TrackSettingsStore::TrackSettingsStore() { Load(); }

TrackSettingsStore::~TrackSettingsStore() { StopAutoSave(); }

uint32_t TrackSettingsStore::PathHash(std::u16string_view path) {
  uint32_t h = 0;
  for (char16_t u : path) h = h * 131 + u;
  return h & 0x7FFFFFFF;
}

bool TrackSettingsStore::Load() {
  auto file = platform::File::Open(kFilePath, platform::File::Mode::Read);
  if (!file) return false;
  const int64_t size = file->Size();
  if (size < 0) return false;
  std::vector<char16_t> units(static_cast<size_t>(std::min(size, kMaxFileBytes) / 2));
  const int64_t got = file->Read(units.data(), units.size() * 2);
  if (got < 0) return false;
  LoadText(std::u16string_view(units.data(), static_cast<size_t>(got) / 2));
  return true;
}

void TrackSettingsStore::LoadText(std::u16string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t p = text.find(kPathKey);
  while (p != std::u16string_view::npos) {
    const auto path = ReadField(text, p, kPathKey);
    if (!path) return;
    const auto bpm = ReadField(text, path->end, kBpmKey);
    if (!bpm) return;
    std::optional<Field> cues[3];
    size_t end = bpm->end;
    for (int i = 0; i < 3; ++i) {
      cues[i] = ReadField(text, end, kCueKeys[i]);
      if (!cues[i]) return;
      end = cues[i]->end;
    }
    bool fits = path->value.size() <= kMaxPathUnits && bpm->value.size() <= kMaxNumberUnits;
    for (const auto& cue : cues) fits = fits && cue->value.size() <= kMaxNumberUnits;
    if (fits) {
      TrackSettings record;
      record.path = WideString(path->value);
      record.bpm = ParseBpm(bpm->value);
      record.cue1 = ParseCue(cues[0]->value);
      record.cue2 = ParseCue(cues[1]->value);
      record.cue3 = ParseCue(cues[2]->value);
      AddLocked(record);
    }
    p = text.find(kPathKey, end);
  }
}

const TrackSettingsStore::Node* TrackSettingsStore::FindLocked(std::u16string_view path) const {
  if (path.empty()) return nullptr;
  const uint32_t h = PathHash(path);
  for (const Node& node : nodes_) {
    if (node.hash == h && node.record.path.EqualsIgnoreCase(path)) return &node;
  }
  return nullptr;
}

std::optional<TrackSettings> TrackSettingsStore::Find(std::u16string_view path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Node* node = FindLocked(path);
  if (node == nullptr) return std::nullopt;
  return node->record;
}

bool TrackSettingsStore::AddLocked(const TrackSettings& record) {
  if (FindLocked(record.path.View()) != nullptr) return false;
  nodes_.push_back(Node{record, nextIndex_++, PathHash(record.path.View())});
  return true;
}

bool TrackSettingsStore::Add(const TrackSettings& record) {
  std::lock_guard<std::mutex> guard(mutex_);
  return AddLocked(record);
}

bool TrackSettingsStore::Get(std::u16string_view path, TrackSettings* out) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Node* node = FindLocked(path);
  if (node == nullptr || out == nullptr) return false;
  *out = node->record;
  return true;
}

bool TrackSettingsStore::Update(const TrackSettings& record) {
  std::lock_guard<std::mutex> guard(mutex_);
  Node* node = const_cast<Node*>(FindLocked(record.path.View()));
  if (node == nullptr) {
    AddLocked(record);
    MarkDirtyLocked();
    return true;
  }
  TrackSettings& stored = node->record;
  bool changed = false;
  if (std::fabs(stored.bpm - record.bpm) > kBpmChangeThreshold) {
    stored.bpm = record.bpm;
    changed = true;
  }
  for (auto [mine, theirs] : {std::pair{&stored.cue1, record.cue1}, std::pair{&stored.cue2, record.cue2},
                              std::pair{&stored.cue3, record.cue3}}) {
    if (*mine != theirs) {
      *mine = theirs;
      changed = true;
    }
  }
  if (changed) MarkDirtyLocked();
  return true;
}

void TrackSettingsStore::SetTempo(std::u16string_view path, float bpm) {
  std::lock_guard<std::mutex> guard(mutex_);
  Node* node = const_cast<Node*>(FindLocked(path));
  if (node == nullptr) {
    TrackSettings record;
    record.path = WideString(path);
    record.bpm = bpm;
    AddLocked(record);
  } else if (FormatStoredBpm(node->record.bpm) != FormatStoredBpm(bpm)) {
    node->record.bpm = bpm;
  } else {
    return;
  }
  MarkDirtyLocked();
}

void TrackSettingsStore::MarkDirtyLocked() {
  dirty_ = true;
  if (autoSaver_) autoSaver_->Wake();
}

std::u16string TrackSettingsStore::TextLocked() const {
  std::u16string text;
  int written = 0;
  for (const Node& node : nodes_) {
    if (written++ == kMaxSavedRecords) break;
    const TrackSettings& r = node.record;
    AppendLine(text, kPathKey, r.path.View());
    AppendLine(text, kBpmKey, FormatStoredBpm(r.bpm));
    AppendLine(text, kCueKeys[0], FormatInt(r.cue1));
    AppendLine(text, kCueKeys[1], FormatInt(r.cue2));
    AppendLine(text, kCueKeys[2], FormatInt(r.cue3));
  }
  return text;
}

std::u16string TrackSettingsStore::Text() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return TextLocked();
}

bool TrackSettingsStore::Save() {
  std::lock_guard<std::mutex> saving(saveMutex_);
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!dirty_) return true;
    dirty_ = false;
    text = TextLocked();
  }
  bool ok = false;
  if (const platform::DeviceRoot* root = platform::CurrentRoot()) {
    const std::u16string_view nandFlash = kFolder.substr(0, kFolder.find(u'\\', 1) + 1);
    root->CreateFolder(nandFlash);  // present on the device; a fresh host root may lack it
    if (root->CreateFolder(kFolder)) {
      if (auto file = platform::File::Open(kTempPath, platform::File::Mode::CreateWrite)) {
        const size_t bytes = text.size() * sizeof(char16_t);
        ok = file->Write(text.data(), bytes) == static_cast<int64_t>(bytes) && file->Flush();
        file.reset();
        ok = ok && platform::ReplaceFile(kTempPath, kFilePath);
      }
    }
  }
  if (ok) {
    savesCompleted_.Add();
  } else {
    std::lock_guard<std::mutex> guard(mutex_);
    MarkDirtyLocked();  // the next save tries again
  }
  return ok;
}

void TrackSettingsStore::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  nodes_.clear();
  nextIndex_ = 0;
}

int TrackSettingsStore::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(nodes_.size());
}

bool TrackSettingsStore::Dirty() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dirty_;
}

void TrackSettingsStore::StartAutoSave(int delayMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (autoSaver_) return;
  autoSaver_ = StartWorker<AutoSaver>(WorkerThread::StartMode::Running, *this, delayMs);
  if (dirty_) autoSaver_->Wake();
}

void TrackSettingsStore::StopAutoSave() {
  WorkerPtr<AutoSaver> saver;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    saver = std::move(autoSaver_);
  }
  if (!saver) return;
  saver->RequestStop();
  saver->Wake();
  saver.reset();  // joins; a save under way finishes first
}
