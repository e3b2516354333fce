#include "audio/sampler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/track.h"
#include "platform/debug_log.h"
#include "platform/files.h"
#include "platform/wave_device.h"

namespace {

constexpr char16_t kSampleFolder[] = u"\\NandFlash\\samples";
constexpr char16_t kDeviceFolder[] = u"\\NandFlash";
constexpr int kIdleWaitMs = 10;  // a running slot with nothing to play looks again after this (host ms)
constexpr int32_t kVolumeMax = 100;

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 18-byte format record as the file stores it.
void EncodeFormat(const WaveFormat& f, uint8_t* out) {
  PutLe(out, f.formatTag, 2);
  PutLe(out + 2, f.channels, 2);
  PutLe(out + 4, f.samplesPerSec, 4);
  PutLe(out + 8, f.avgBytesPerSec, 4);
  PutLe(out + 12, f.blockAlign, 2);
  PutLe(out + 14, f.bitsPerSample, 2);
  PutLe(out + 16, f.extraSize, 2);
}

WaveFormat DecodeFormat(const uint8_t* in) {
  WaveFormat f;
  f.formatTag = static_cast<uint16_t>(Le(in, 2));
  f.channels = static_cast<uint16_t>(Le(in + 2, 2));
  f.samplesPerSec = Le(in + 4, 4);
  f.avgBytesPerSec = Le(in + 8, 4);
  f.blockAlign = static_cast<uint16_t>(Le(in + 12, 2));
  f.bitsPerSample = static_cast<uint16_t>(Le(in + 14, 2));
  f.extraSize = static_cast<uint16_t>(Le(in + 16, 2));
  return f;
}

// A slot plays what a deck recorded: 16-bit PCM mono or stereo at a rate the
// outputs take, its sizes consistent with each other.
bool PlayableSampleFormat(const WaveFormat& f) {
  return f.formatTag == 1 && f.bitsPerSample == 16 && f.blockAlign == f.channels * 2 &&
         f.avgBytesPerSec == static_cast<uint64_t>(f.samplesPerSec) * f.blockAlign &&
         platform::IsPlayableFormat({f.channels, static_cast<int>(f.samplesPerSec), f.bitsPerSample});
}

std::string SlotName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "SAMPLE%d", index);
  return name;
}

}  // namespace

class Sampler::PlaybackThread : public WorkerThread {
 public:
  explicit PlaybackThread(Sampler& sampler) : sampler_(sampler) {}
  void Run() override {
    // It feeds the output: real-time scheduling where allowed, and no lock and
    // no allocation from here on.
    platform::EnterRealtimeScheduling(platform::RealtimeRole::kSampleSlot);
    const platform::RealtimeScope realtime;
    while (AwaitPass()) sampler_.PlayPass();
  }

 private:
  Sampler& sampler_;
};

WideString Sampler::Name(int index) { return WideString::FromUtf8(SlotName(index)); }

WideString Sampler::FilePath(int index) {
  return WideString(kSampleFolder) + WideString(u"\\") + WideString::FromUtf8(SlotName(index) + ".sam");
}

Sampler::Sampler(MessagePoster* poster, int index)
    : index_(index), poster_(poster), buffer_(new uint8_t[kCapacityBytes]()) {
  thread_ = StartWorker<PlaybackThread>(WorkerThread::StartMode::Held, *this);
  Load();
}

Sampler::~Sampler() {
  StopThread();
  output_.LetProducerGo();  // a pass blocked in Write (a paused output) finishes and sees the stop
  thread_->StopAndJoin();
  thread_.reset();
  output_.Close();
}

void Sampler::Post(SampleNotice notice) {
  if (poster_ != nullptr) poster_->Post(WM_SAMPLE_NOTIFY, notice, index_);
}

bool Sampler::Load() {
  const WideString path = FilePath(index_);
  auto file = platform::File::Open(path.View(), platform::File::Mode::Read);
  if (file == nullptr) return false;
  const int64_t size = file->Size();
  uint8_t header[kHeaderBytes] = {};
  if (size < static_cast<int64_t>(kFormatBytes) || file->Read(header, kFormatBytes) != kFormatBytes) return false;
  const WaveFormat format = DecodeFormat(header);
  if (!PlayableSampleFormat(format)) {
    platform::DebugLine(platform::LogLevel::Notice,
                        "sampler: %s refused: tag %u, %u channels, %u Hz, %u bits, align %u, %u bytes/s",
                        path.ToUtf8().c_str(), format.formatTag, format.channels, format.samplesPerSec,
                        format.bitsPerSample, format.blockAlign, format.avgBytesPerSec);
    return false;
  }
  // A file cut inside the volume keeps the bytes it has (the rest read as 0).
  const int64_t volumeBytes = std::min<int64_t>(size - kFormatBytes, 4);
  if (volumeBytes > 0 && file->Read(header + kVolumeOffset, static_cast<size_t>(volumeBytes)) != volumeBytes) {
    return false;
  }
  const auto storedVolume = static_cast<int32_t>(Le(header + kVolumeOffset, 4));
  if (storedVolume < 0 || storedVolume > kVolumeMax) {
    platform::DebugLine(platform::LogLevel::Notice, "sampler: %s has volume %d, clamped", path.ToUtf8().c_str(),
                        storedVolume);
  }

  StopPlayback();
  ParkThread();
  output_.Close();
  OpenOutput(format);
  storedVolume_ = std::clamp(storedVolume, 0, kVolumeMax);
  SetVolume(storedVolume_);
  // Whole frames only: a stray byte would swap the channels at the loop's seam.
  uint64_t audio = size > static_cast<int64_t>(kHeaderBytes) ? static_cast<uint64_t>(size) - kHeaderBytes : 0;
  audio = std::min<uint64_t>(audio, kCapacityBytes);
  audio -= audio % format.blockAlign;
  const int64_t got = audio > 0 ? file->Read(buffer_.get(), static_cast<size_t>(audio)) : 0;
  const uint32_t length = got > 0 ? static_cast<uint32_t>(got) - static_cast<uint32_t>(got) % format.blockAlign : 0;
  length_.store(length, std::memory_order_release);
  playPos_ = 0;
  return true;
}

void Sampler::OpenOutput(const WaveFormat& format) {
  format_ = format;
  output_.Open(0, format, kOutputBuffers, audio::kBlockBytes);
}

void Sampler::SetVolume(int32_t v) {
  volume_ = std::clamp(v, 0, kVolumeMax);
  output_.SetVolume(Deck::VolumeWord(kGain, volume_));
}

void Sampler::AttachSource(Deck* deck) {
  StopPlayback();
  sourceDeck_.store(0);
  WaitForAppends();  // an append of the old source must not write the old length back
  if (deck == nullptr || deck->track() == nullptr) return;
  const WaveFormat format = deck->track()->GetWaveFormat();
  ParkThread();
  if (output_.IsOpen() && format_.channels == format.channels && format_.samplesPerSec == format.samplesPerSec) {
    output_.FlushPartial();
    output_.Reset(true);
  } else {
    output_.Close();
    OpenOutput(format);
  }
  SetVolume(volume_);
  length_.store(0, std::memory_order_release);
  recording_.store(false, std::memory_order_release);
  playPos_ = 0;
  progress_.store(0, std::memory_order_relaxed);
  sourceDeck_.store(deck->deckNumber(), std::memory_order_release);
}

void Sampler::StartRecording() {
  recording_.store(true, std::memory_order_release);
  Post(kSampleRecordStart);
}

void Sampler::Record(const uint8_t* data, uint32_t bytes) {
  const uint32_t length = length_.load(std::memory_order_relaxed);
  if (length >= kCapacityBytes) {
    // Whoever ends the recording tells; a StopRecording racing with this one
    // does not make a second notice here.
    if (recording_.exchange(false, std::memory_order_acq_rel)) Post(kSampleRecordStop);
    return;
  }
  const uint32_t n = std::min(bytes, kCapacityBytes - length);
  std::memcpy(buffer_.get() + length, data, n);
  length_.store(length + n, std::memory_order_release);
  dirty_.store(true, std::memory_order_release);
}

void Sampler::AppendFromDeck(int deckNumber, const uint8_t* pcm, uint32_t bytes) {
  // Sequentially consistent with the UI thread's stores and WaitForAppends:
  // either this call sees the stop, or the stop sees this call in flight.
  appending_.fetch_add(1);
  if (recording_.load() && sourceDeck_.load() == deckNumber) Record(pcm, bytes);
  appending_.fetch_sub(1, std::memory_order_release);
}

void Sampler::WaitForAppends() const {
  while (appending_.load() != 0) std::this_thread::yield();
}

void Sampler::StopRecording() {
  recording_.store(false);
  WaitForAppends();
  Post(kSampleRecordStop);
}

void Sampler::SourceGone(int deckNumber) {
  if (sourceDeck_.load() != deckNumber) return;
  sourceDeck_.store(0);
  if (recording()) {
    StopRecording();
  } else {
    WaitForAppends();
  }
}

bool Sampler::StartPlayback() {
  if (!thread_->IsHeld() || thread_->StopRequested() || !output_.IsOpen() || length() == 0 || recording()) {
    return false;
  }
  ParkThread();  // the end of the last run, if its pass still waits to write
  playPos_ = 0;
  progress_.store(0, std::memory_order_relaxed);
  playing_.store(true, std::memory_order_release);
  thread_->Resume();
  output_.Restart();
  Post(kSamplePlayStart);
  return true;
}

void Sampler::StopPlayback() {
  if (thread_->IsHeld() || thread_->StopRequested() || !playing()) return;
  output_.Pause();
  playing_.store(false, std::memory_order_release);
  Post(kSamplePlayStop);
  thread_->Hold();  // at the top of the next pass, never inside a Write
}

void Sampler::StopThread() {
  thread_->RequestStop();
  idle_.Release();
  playing_.store(false, std::memory_order_release);
}

void Sampler::ParkThread() {
  thread_->Hold();
  // A pass blocked in Write (a paused output's full ring) gets its buffers
  // back and ends; the next pass does not begin.
  output_.Reset(false);
  thread_->WaitUntilParked();
}

void Sampler::PlayPass() {
  // No lock: the UI thread changes the output, the audio and the position only
  // while this thread is parked between passes.
  const uint32_t length = length_.load(std::memory_order_acquire);
  if (output_.IsOpen() && length > 0 && playPos_ < length) {
    const uint32_t remaining = length - playPos_;
    if (remaining <= kChunkBytes) {
      // The output joins writes into whole buffers, so the start follows the
      // end without a gap.
      output_.Write(buffer_.get() + playPos_, remaining);
      progress_.store(100, std::memory_order_relaxed);
      playPos_ = 0;
    } else {
      output_.Write(buffer_.get() + playPos_, kChunkBytes);
      playPos_ += kChunkBytes;
      progress_.store(static_cast<int32_t>(static_cast<uint64_t>(playPos_) * 100 / length), std::memory_order_relaxed);
    }
    return;
  }
  idle_.Acquire(kIdleWaitMs);  // nothing to play: look again soon (or at the stop)
}

bool Sampler::Save() {
  if (dirty() && !recording()) return SaveWhole();
  if (volume_ != storedVolume_ && length() > 0) {
    const WideString path = FilePath(index_);
    auto file = platform::File::Open(path.View(), platform::File::Mode::Update);
    uint8_t volume[4];
    PutLe(volume, static_cast<uint32_t>(volume_), 4);
    if (file == nullptr || file->Seek(kVolumeOffset, platform::File::From::Start) != kVolumeOffset ||
        file->Write(volume, sizeof volume) != static_cast<int64_t>(sizeof volume)) {
      platform::DebugLine(platform::LogLevel::Error, " Open record data FAILED: %s...", SlotName(index_).c_str());
    } else {
      storedVolume_ = volume_;
    }
  }
  return false;
}

bool Sampler::SaveWhole() {
  saved_ = false;
  // Cleared before the copy is taken: audio recorded meanwhile marks it again.
  dirty_.store(false, std::memory_order_release);
  const WideString path = FilePath(index_);
  const WideString temporary = path + WideString(u".tmp");
  const uint32_t length = length_.load(std::memory_order_acquire);
  auto fail = [&](const char* what, bool removeTemporary) {
    if (removeTemporary) platform::RemoveFile(temporary.View());
    dirty_.store(true, std::memory_order_release);
    saved_ = true;  // the old file is still whole
    platform::DebugLine(platform::LogLevel::Error, "sampler: saving %s failed (%s); the old file stays",
                        path.ToUtf8().c_str(), what);
    return false;
  };

  const platform::DeviceRoot* root = platform::CurrentRoot();
  if (root == nullptr || !root->CreateFolder(kDeviceFolder) || !root->CreateFolder(kSampleFolder)) {
    return fail("no folder", false);
  }
  auto file = platform::File::Open(temporary.View(), platform::File::Mode::CreateWrite);
  if (file == nullptr) return fail("cannot create", false);
  if (recording()) return fail("recording started", true);

  uint8_t header[kHeaderBytes];
  EncodeFormat(format_, header);
  PutLe(header + kVolumeOffset, static_cast<uint32_t>(volume_), 4);
  if (file->Write(header, kHeaderBytes) != kHeaderBytes) return fail("write", true);
  for (uint32_t at = 0; at < length; at += kSaveChunkBytes) {
    if (recording()) return fail("recording started", true);
    const uint32_t n = std::min(kSaveChunkBytes, length - at);
    if (file->Write(buffer_.get() + at, n) != static_cast<int64_t>(n)) return fail("write", true);
    std::this_thread::yield();  // playback goes on while a save runs
  }
  if (!file->Flush()) return fail("flush", true);
  file.reset();
  if (!platform::ReplaceFile(temporary.View(), path.View())) return fail("rename", true);
  storedVolume_ = volume_;
  saved_ = true;
  return true;
}
