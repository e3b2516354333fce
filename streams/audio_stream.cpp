#include "streams/audio_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "platform/debug_log.h"
#include "platform/host.h"

namespace streams {

void AudioStream::Start() {
  if (busy != 0) {
    platform::ShowMessageBox("The component is Busy", "Error");
    return;
  }
  if (!HasFileOrInput()) {
    platform::ShowMessageBox("The file name is not assigned", "Error");
    return;
  }
  busy = 1;
  Prepare();
  if (bitsPerSample == 0) bitsPerSample = 16;
  if (sampleRate == 0) sampleRate = 44100;
  blockAlign = static_cast<uint16_t>((uint32_t{channels} * bitsPerSample) / 8);
  // A header without a channel count leaves no frame size: the frame count is
  // then 0 (nothing reads it; the track uses the format's own fields).
  frameCount = blockAlign != 0 ? static_cast<uint32_t>(totalBytes) / blockAlign : 0;
  bufferPos = 1;
  bufferFill = 0;
}

void AudioStream::Stop() {
  Release();
  busy = 0;
}

void AudioStream::Reset() {
  StreamComponent::Reset();
  openCount = 0;
}

uint32_t AudioStream::CalcDurationMs() {
  Prepare();
  if (sampleRate == 0 || channels == 0 || bitsPerSample == 0 || totalBytes <= 0) return 0;
  const unsigned __int128 bytesPerSecond = static_cast<unsigned __int128>(bitsPerSample / 8) * channels * sampleRate;
  if (bytesPerSecond == 0) return 0;
  const unsigned __int128 ms = static_cast<unsigned __int128>(totalBytes) * 1000 / bytesPerSecond;
  return static_cast<uint32_t>(std::min<unsigned __int128>(ms, std::numeric_limits<uint32_t>::max()));
}

int64_t AudioStream::GetLengthFrames() {
  Prepare();
  const int64_t frameBytes = int64_t{channels} * bitsPerSample / 8;
  frameCount = (totalBytes > 0 && frameBytes > 0) ? totalBytes / frameBytes : -1;
  return frameCount;
}

uint16_t AudioStream::GetBitsPerSample() {
  Prepare();
  return bitsPerSample;
}

uint16_t AudioStream::GetChannels() {
  Prepare();
  return channels;
}

uint32_t AudioStream::GetSampleRate() {
  Prepare();
  return sampleRate;
}

void AudioStream::SetInputStream(ByteStream* stream) {
  Release();
  InputComponent::SetInputStream(stream);
}

void AudioStream::SetFileName(std::u16string_view path) {
  Release();
  // Up to the first terminator, as a terminated text would be measured.
  path = path.substr(0, std::min(path.find(u'\0'), path.size()));
  if (path.size() >= kMaxPathUnits) {
    platform::DebugLine(platform::LogLevel::Notice, "stream: path of %zu characters refused", path.size());
    fileNameLength = 0;
    fileName[0] = 0;
    valid = 0;
    return;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  fileNameLength = static_cast<uint32_t>(path.size());
}

bool AudioStream::IsValid() {
  if (!HasFileOrInput()) return valid != 0;
  try {
    Prepare();
    if (valid != 0) return true;
    if (openCount > 0) {
      Release();
    } else if (inputAssigned == 0) {
      ownedInput.reset();
      input = nullptr;
    }
  } catch (...) {
    platform::DebugLine(platform::LogLevel::Error, "stream: header check failed");
    valid = 0;
  }
  return false;
}

uint32_t AudioStream::ReadChunk(uint8_t* destination, uint32_t wanted) {
  const uint8_t* data = nullptr;
  uint32_t size = wanted;
  LockedGetData(data, size);
  if (data == nullptr) return 0;
  size = std::min(size, wanted);  // never more than the caller has room for
  std::memcpy(destination, data, size);
  return size;
}

uint32_t AudioStream::ReadBytes(uint8_t* destination, uint32_t wanted, bool& endOfData) {
  uint32_t total = 0;
  uint32_t last = wanted;
  while (total < wanted) {
    if (last == 0) {
      endOfData = true;
      return total;
    }
    last = ReadChunk(destination + total, wanted - total);
    total += last;
  }
  endOfData = last == 0;
  return total;
}

void AudioStream::Prepare() {
  std::lock_guard<platform::RecursiveLock> guard(formatLock);
  if (openCount > 0) return;
  // Set once per preparation, not per getter: a refusal in the hook must
  // outlive the getters that follow it.
  valid = 1;
  OpenOwnedInput();
  if (PrepareFormat()) openCount = 1;
}

void AudioStream::Release() {
  std::lock_guard<platform::RecursiveLock> guard(formatLock);
  if (openCount <= 0) return;
  CloseInput();
  ReleaseFormat();
  openCount = 0;
}

void AudioStream::OpenOwnedInput() {
  if (inputAssigned != 0) return;
  auto file = std::make_unique<FileStream>(std::u16string_view(fileName, fileNameLength), FileStream::kRead);
  const bool opened = file->IsOpen();
  ownedInput = std::move(file);
  input = ownedInput.get();
  // A file that cannot be opened is refused by every format, rather than
  // reported valid and played as an empty track.
  if (!opened) valid = 0;
}

void AudioStream::CloseInput() {
  if (inputAssigned == 0) {
    ownedInput.reset();
    input = nullptr;
  } else if (inputSeekable != 0 && input != nullptr) {
    input->SetPosition(0);
  }
}

}  // namespace streams
