#include "audio/track.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "audio/deck_view.h"
#include "audio/fixed_point.h"
#include "audio/peak_store.h"
#include "platform/debug_log.h"
#include "platform/wave_device.h"
#include "streams/stream_kind.h"

namespace {

using audio::kBlockBytes;

constexpr uint32_t kWorkBytes = 8192;      // each of the three read buffers; Read takes 2048
constexpr int16_t kFirstSoundPeak = 1310;  // 1.5 x a mean level of 873, about -31.5 dBFS

}  // namespace

class Track::Decoder : public WorkerThread {
 public:
  explicit Decoder(Track& track) : track_(track) {}
  // Decodes as fast as the stream allows; yields between blocks so that a load on
  // a busy machine does not starve the playback threads.
  void Run() override {
    while (AwaitPass()) {
      if (track_.DecodeStep() || track_.abort_.load(std::memory_order_relaxed)) return;
      std::this_thread::yield();
    }
  }

 private:
  Track& track_;
};

Track::Track(MessagePoster* poster, const WideString& path, uint8_t* pcm, uint32_t pcmBytes, PeakStore* peaks,
             int deckIndex, DeckView* view)
    : pcm_(pcm),
      pcmBytes_(pcmBytes),
      reverseBuffer_(new uint8_t[kWorkBytes]),
      forwardBuffer_(new uint8_t[kWorkBytes]),
      effectBuffer_(new uint8_t[kWorkBytes]),
      path_(path),
      deckIndex_(deckIndex),
      poster_(poster),
      peaks_(peaks),
      view_(view) {
  stream_ = streams::CreateStream(streams::StreamKindForPath(path.View()));
  if (stream_ != nullptr) {
    stream_->SetFileName(path.View());
    stream_->LockedStart();
    streamBits_ = stream_->GetBitsPerSample();
    channels_ = stream_->GetChannels();
    sampleRate_ = static_cast<int>(stream_->GetSampleRate());
    blockAlign_ = kTrackBits * channels_ / 8;
    durationMs_.store(stream_->GetDurationMs(), std::memory_order_relaxed);
    // Block, peak and effect arithmetic work on 16-bit mono or stereo. Wider or
    // 8-bit samples are narrowed while decoding; more channels are refused rather
    // than played as noise.
    usable_ = stream_->IsValid() && platform::IsPlayableFormat({channels_, sampleRate_, kTrackBits}) &&
              (streamBits_ == 8 || streamBits_ == 16 || streamBits_ == 24 || streamBits_ == 32);
    if (!usable_) {
      platform::DebugLine(platform::LogLevel::Notice, "track: %s cannot be played (%d bits, %d channels, %d Hz)",
                          path.ToUtf8().c_str(), streamBits_, channels_, sampleRate_);
    } else if (streamBits_ != kTrackBits) {
      wideBuffer_.reset(new uint8_t[kBlockBytes * 2]);  // 1024 samples of up to 32 bits
    }
  }
  msPerBlock_ = usable_ ? static_cast<float>((1024 / channels_) * 1000.0 / sampleRate_) : PeakStore::kDefaultMsPerBlock;
  if (peaks_ != nullptr) {
    peaks_->Reset();
    peaks_->SetDeckIndex(deckIndex);
    peaks_->SetPoster(poster);
    peaks_->SetBlockTime(msPerBlock_);
    peaks_->SetDurationMs(durationMs());
  }
  if (view_ != nullptr) {
    view_->Reset();
    view_->SetPlayPosition(0, false);
  }
  if (usable_) effects_.Start(sampleRate_, channels_);
  decoder_ = StartWorker<Decoder>(WorkerThread::StartMode::Held, *this);
}

Track::~Track() {
  abort_.store(true, std::memory_order_relaxed);
  decoder_->StopAndJoin();
  if (stream_ != nullptr) {
    stream_->LockedStop();
    stream_->Release();
  }
  effects_.Free(channels_);
}

void Track::StartDecoding() {
  if (usable_) decoder_->Resume();
}

bool Track::DecodeStep() {
  const uint32_t decoded = decodedBytes_.load(std::memory_order_relaxed);
  if (pcmBytes_ - decoded < kBlockBytes) {  // a longer track is cut at the buffer's end
    decodeDone_.store(true, std::memory_order_release);
    FinishDecoding();
    return true;
  }

  uint8_t* block = pcm_ + decoded;
  uint32_t got = 0;
  if (streamBits_ == kTrackBits) {
    got = ReadStream(block, kBlockBytes);
  } else {
    const uint32_t width = static_cast<uint32_t>(streamBits_) / 8;
    const uint32_t read = ReadStream(wideBuffer_.get(), kBlockBytes / 2 * width);
    const uint32_t samples = read / width;
    const uint8_t* in = wideBuffer_.get();
    for (uint32_t i = 0; i < samples; ++i, in += width) {
      // The top 16 bits of a little-endian sample; 8-bit samples are unsigned.
      const int16_t v = width == 1 ? static_cast<int16_t>((in[0] - 128) * 256)
                                   : static_cast<int16_t>(in[width - 2] | (in[width - 1] << 8));
      std::memcpy(block + 2 * i, &v, 2);
    }
    got = samples * 2;
  }
  const bool endOfFile = got < kBlockBytes;
  decodedBytes_.store(decoded + got, std::memory_order_release);

  if (endOfFile) {
    const auto exact = static_cast<uint32_t>(static_cast<double>(decoded + got) * 1000.0 / blockAlign_ / sampleRate_);
    durationMs_.store(exact, std::memory_order_relaxed);
    if (peaks_ != nullptr) peaks_->SetDurationMs(exact);
    decodeDone_.store(true, std::memory_order_release);
  }

  int16_t peaks[2];
  if (MakeBlockPeaks(block, got, blockAlign_, peaks)) {
    if (peaks_ != nullptr) peaks_->AddPeaks(peaks, 2);
    const uint32_t count = decodedPeaks_.fetch_add(2, std::memory_order_relaxed) + 2;
    if (firstSoundMs_.load(std::memory_order_relaxed) == 0 && peaks[0] >= kFirstSoundPeak) {
      firstSoundMs_.store(static_cast<int32_t>(static_cast<float>(count) * msPerBlock_ * 0.5f),
                          std::memory_order_relaxed);
    }
    if (!ready_.load(std::memory_order_relaxed) && count > kReadyPeaks) {
      ready_.store(true);
      PostAutoStart();
    }
  }
  if (endOfFile) FinishDecoding();  // after the last peaks, so a waiter sees them all
  return endOfFile;
}

void Track::SetAutoStart(bool on) {
  autoStart_.store(on);
  // Both sides store first and look second, so at least one of this and the
  // decoder sees both flags; the exchange lets only one of them post.
  if (on && ready_.load()) PostAutoStart();
}

void Track::PostAutoStart() {
  if (!autoStart_.exchange(false) || poster_ == nullptr) return;
  // The console takes it as the half's play/pause button.
  const int64_t control = kSurfaceButtonControl + (deckIndex_ == 0 ? 0 : kSurfaceRightHalfOffset);
  poster_->Post(WM_SURFACE_CONTROL, control, kSurfacePlayPauseButton);
}

uint32_t Track::ReadStream(uint8_t* to, uint32_t bytes) {
  uint32_t got = 0;
  while (got < bytes) {  // a stream may hand out less than asked before its end
    bool endOfData = false;
    const uint32_t n = stream_->ReadBytes(to + got, bytes - got, endOfData);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void Track::FinishDecoding() {
  if (peaks_ != nullptr) peaks_->SetDecodeDone();
  std::lock_guard<std::mutex> hold(doneMutex_);
  finished_ = true;
  doneChanged_.notify_all();
}

bool Track::WaitUntilDecoded(int hostMs) {
  std::unique_lock<std::mutex> hold(doneMutex_);
  auto done = [this] { return finished_; };
  if (hostMs < 0) {
    doneChanged_.wait(hold, done);
    return true;
  }
  return doneChanged_.wait_for(hold, std::chrono::milliseconds(hostMs), done);
}

Track::Block Track::Read(uint32_t maxBytes, bool forward) {
  maxBytes = std::min(maxBytes, kBlockBytes);
  // A seek that came in since the last Read wins over where that Read ended.
  uint32_t position = pendingPosition_.exchange(kNoSeek, std::memory_order_acquire);
  const bool jumped = position != kNoSeek;
  if (!jumped) position = position_.load(std::memory_order_relaxed);
  Block out{nullptr, 0, true, jumped};
  if (forward) {
    const uint32_t decoded = decodedBytes_.load(std::memory_order_acquire);
    const uint32_t count = decoded > position ? std::min(maxBytes, decoded - position) : 0;
    std::memcpy(forwardBuffer_.get(), pcm_ + position, count);
    out.data = count == 0
                   ? forwardBuffer_.get()
                   : effects_.ApplyForward(pcm_, position, forwardBuffer_.get(), effectBuffer_.get(), count, channels_);
    out.bytes = count;
    position += count;
  } else {
    const uint32_t count = std::min(maxBytes, position);
    position -= count;
    // The last frame first; each frame keeps its channel order. A partial frame
    // (only at a file's odd-sized tail) plays as silence.
    const uint32_t frameBytes = static_cast<uint32_t>(std::max(blockAlign_, 1));
    const uint32_t frames = count / frameBytes;
    const uint8_t* src = pcm_ + position;
    uint8_t* dst = reverseBuffer_.get();
    for (uint32_t f = 0; f < frames; ++f) {
      std::memcpy(dst + f * frameBytes, src + (frames - 1 - f) * frameBytes, frameBytes);
    }
    std::memset(dst + frames * frameBytes, 0, count - frames * frameBytes);
    out.data = reverseBuffer_.get();
    out.bytes = count;
  }
  out.endOfData = out.bytes == 0;
  // A seek that landed during this Read has set the position itself and waits
  // for the next Read; the end of this one must not hide it.
  if (pendingPosition_.load(std::memory_order_acquire) == kNoSeek) {
    position_.store(position, std::memory_order_relaxed);
    UpdatePositionMs(position);
  }
  return out;
}

int32_t Track::BlockStartMs(uint64_t block) const {
  return static_cast<int32_t>(static_cast<float>(block) * msPerBlock_);
}

void Track::UpdatePositionMs(uint32_t position) {
  positionMs_.store(BlockStartMs(position / kBlockBytes), std::memory_order_relaxed);
}

void Track::StepBack(uint32_t bytes, bool forward) {
  if (pendingPosition_.load(std::memory_order_acquire) != kNoSeek) return;
  const uint32_t frame = static_cast<uint32_t>(std::max(blockAlign_, 1));
  bytes -= bytes % frame;
  const uint32_t position = position_.load(std::memory_order_relaxed);
  const uint32_t decoded = decodedBytes_.load(std::memory_order_acquire);
  const uint32_t to = forward ? position - std::min(bytes, position) : std::min(position + bytes, decoded);
  position_.store(to, std::memory_order_relaxed);
  UpdatePositionMs(to);
}

bool Track::Seek(int32_t ms) {
  ms = std::max(ms, 0);  // a beat aligned before the start seeks to the start
  auto block = static_cast<uint64_t>(static_cast<float>(ms) / msPerBlock_);
  // positionMs truncates a block's start to whole ms; that time names its own
  // block, not the one before (a loop-in or cue taken from the position would
  // otherwise start a block early).
  if (BlockStartMs(block + 1) <= ms) ++block;
  if (block * kBlockBytes >= decodedBytes_.load(std::memory_order_acquire)) return false;
  const auto position = static_cast<uint32_t>(block * kBlockBytes);
  position_.store(position, std::memory_order_relaxed);
  positionMs_.store(ms, std::memory_order_relaxed);
  pendingPosition_.store(position, std::memory_order_release);
  if (view_ != nullptr) view_->SetPlayPosition(ms, false);
  return true;
}

WaveFormat Track::GetWaveFormat() const {
  return MakePcmFormat(static_cast<uint16_t>(channels_), static_cast<uint32_t>(sampleRate_), kTrackBits);
}
