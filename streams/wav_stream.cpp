#include "streams/wav_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/debug_log.h"
#include "platform/host.h"
#include "streams/chunk_pad.h"

namespace streams {
namespace {

static_assert(std::endian::native == std::endian::little,
              "PCM leaves the stream as little-endian samples written in host order");

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Chunk ids match when each byte is equal or differs by exactly 32 ("data"
// matches "DATA"; the rule is applied to every byte, letter or not).
bool IdMatches(const uint8_t* id, const char* wanted) {
  for (int i = 0; i < 4; ++i) {
    const int a = id[i];
    const int b = static_cast<uint8_t>(wanted[i]);
    if (a != b && a - b != 32 && b - a != 32) return false;
  }
  return true;
}

// Sub-format GUIDs of the extensible header, as stored in the file.
constexpr uint8_t kGuidPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kGuidFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagMsAdpcm = 2;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagImaAdpcm = 0x11;
constexpr uint16_t kTagExtensible = 0xFFFE;

constexpr uint32_t kFmtBasicBytes = 16;       // tag .. bits per sample
constexpr uint32_t kImaFmtBytes = 20;         // + extra size, samples per block
constexpr uint32_t kMsFmtBytes = 22;          // + samples per block, coefficient count
constexpr uint32_t kExtensibleFmtBytes = 32;  // basic fields + a GUID at the end
constexpr uint32_t kFloatPieceBytes = 2048;   // float files are read this much at a time

// Full scale of the 32-bit integers that float samples become; -1.0 maps to
// -2147483647 so the range is symmetric.
constexpr int32_t kFloatFullScale = 2147483647;

int32_t FloatToInt(float x) {
  if (std::isnan(x) || x == 0.0f) return 0;  // NaN: a damaged sample becomes silence
  if (x >= 1.0f) return kFloatFullScale;
  if (x <= -1.0f) return -kFloatFullScale;
  const float product = x * 2147483648.0f;  // formed in single precision on purpose
  return static_cast<int32_t>(std::floor(static_cast<double>(product)));
}

int32_t DoubleToInt(double x) {
  if (std::isnan(x) || x == 0.0) return 0;
  if (x >= 1.0) return kFloatFullScale;
  if (x <= -1.0) return -kFloatFullScale;
  return static_cast<int32_t>(std::floor(x * 2147483647.0));
}

}  // namespace

bool WavStream::PrepareFormat() {
  floatIsSingle = false;
  WalkHeader();
  if (!CheckFormat()) valid = 0;
  if (input != nullptr) input->SetPosition(dataStart);
  return true;
}

void WavStream::WalkHeader() {
  totalBytes = 0;
  bitsPerSample = 0;
  channels = 0;
  sampleRate = 0;
  formatKind = WavFormatKind::None;
  dataStart = 0;
  inputSize = 0;
  if (input == nullptr) return;
  inputSize = inputSeekable != 0 ? input->GetSize() : std::numeric_limits<int64_t>::max();

  enum class State { Riff, Wave, Fmt, Data };
  State state = State::Riff;
  uint8_t id[4];  // the last four bytes read
  uint64_t pos = 0;
  auto readAll = [&](void* to, uint32_t n) {
    const uint32_t got = input->Read(to, n);
    pos += got;
    return got == n;
  };
  auto slide = [&] {
    std::memmove(id, id + 1, 3);
    return readAll(id + 3, 1);
  };
  // Steps over the pad byte that follows an odd-sized body, where there is one.
  auto skipPad = [&](uint32_t bodyBytes) {
    if (inputSeekable == 0 || (bodyBytes & 1) == 0) return true;
    const uint64_t at = pos + (PadFollows(*input, static_cast<int64_t>(pos), bodyBytes) ? 1 : 0);
    if (input->SetPosition(static_cast<int64_t>(at)) < 0) return false;
    pos = at;
    return true;
  };
  // Skips the chunk whose id was just read: its size, its body, then reads the
  // next id. Bodies are passed over by seeking, so their size does not matter.
  auto skipChunk = [&] {
    uint8_t sizeBytes[4];
    if (!readAll(sizeBytes, 4)) return false;
    const uint64_t next = pos + U32(sizeBytes);
    if (inputSeekable != 0) {
      if (next > static_cast<uint64_t>(inputSize) || input->SetPosition(static_cast<int64_t>(next)) < 0) return false;
      pos = next;
      if (!skipPad(U32(sizeBytes))) return false;
    } else {
      for (uint64_t left = U32(sizeBytes); left > 0;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, kHeaderBufferBytes));
        if (!readAll(headerBuffer, piece)) return false;
        left -= piece;
      }
    }
    return readAll(id, 4);
  };

  if (!readAll(id, 4)) return;
  uint32_t chunks = 0;
  while (inputSeekable == 0 || pos < static_cast<uint64_t>(inputSize)) {
    if (state == State::Riff || state == State::Wave) {
      if (pos >= kSearchLimitBytes) return;
    } else if (++chunks > kMaxChunks) {
      return;
    }
    switch (state) {
      case State::Riff:
        if (IdMatches(id, "RIFF")) {
          uint8_t riff[8];  // RIFF size and, normally, "WAVE"
          if (!readAll(riff, 8)) return;
          std::memcpy(id, riff + 4, 4);
          state = State::Wave;
        } else if (!slide()) {
          return;
        }
        break;
      case State::Wave:
        if (IdMatches(id, "WAVE")) {
          if (!readAll(id, 4)) return;
          state = State::Fmt;
        } else if (!slide()) {
          return;
        }
        break;
      case State::Fmt:
        if (IdMatches(id, "fmt ")) {
          uint8_t sizeBytes[4];
          if (!readAll(sizeBytes, 4)) return;
          const uint32_t size = U32(sizeBytes);
          if (size > kHeaderBufferBytes) {
            platform::DebugLine(platform::LogLevel::Notice, "wav: format chunk of %u bytes refused", size);
            return;
          }
          if (!readAll(headerBuffer, size) || !ParseFmtBody(headerBuffer, size)) return;
          if (!skipPad(size) || !readAll(id, 4)) return;
          state = State::Data;
        } else if (!skipChunk()) {
          return;
        }
        break;
      case State::Data:
        if (IdMatches(id, "data")) {
          uint8_t sizeBytes[4];
          if (!readAll(sizeBytes, 4)) return;
          const uint32_t size = U32(sizeBytes);
          const bool plain = formatKind == WavFormatKind::Pcm || formatKind == WavFormatKind::Float ||
                             formatKind == WavFormatKind::ExtensiblePcm || formatKind == WavFormatKind::ExtensibleFloat;
          if (plain) {
            totalBytes = size;
            const int64_t frameBytes = int64_t{bitsPerSample} * channels / 8;
            if (channels != 0 && bitsPerSample != 0 && frameBytes > 0) {
              const int64_t rate = sampleRate != 0 ? sampleRate : 44100;
              const int64_t ms = (size / frameBytes) * 1000 / rate;
              durationMs = static_cast<uint32_t>(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));
            }
          }
          dataStart = static_cast<int64_t>(pos);
          return;
        }
        if (!skipChunk()) return;
        break;
    }
  }
}

bool WavStream::ParseFmtBody(const uint8_t* body, uint32_t size) {
  if (size < kFmtBasicBytes) return false;
  const uint16_t tag = U16(body);
  channels = U16(body + 2);
  sampleRate = U32(body + 4);
  const uint16_t align = U16(body + 12);
  bitsPerSample = U16(body + 14);
  if (tag == kTagImaAdpcm) imaBlockAlign = align;
  else msBlockAlign = align;

  switch (tag) {
    case kTagPcm: formatKind = WavFormatKind::Pcm; break;
    case kTagFloat: formatKind = WavFormatKind::Float; break;
    case kTagImaAdpcm:
      formatKind = WavFormatKind::ImaAdpcm;
      imaSamplesPerBlock = size >= kImaFmtBytes ? U16(body + 18) : 0;
      break;
    case kTagMsAdpcm: {
      if (size < kMsFmtBytes) return false;
      msSamplesPerBlock = U16(body + 18);
      msCoefCount = U16(body + 20);
      // More pairs than the table holds, or pairs beyond the body: refused.
      if (msCoefCount == 0 || msCoefCount > adpcm::kMsMaxCoefPairs || size < kMsFmtBytes + 4u * msCoefCount) {
        platform::DebugLine(platform::LogLevel::Notice, "wav: %u ADPCM coefficient pairs refused", msCoefCount);
        return false;
      }
      for (uint32_t i = 0; i < msCoefCount; ++i) {
        msCoefs[i].first = static_cast<int16_t>(U16(body + kMsFmtBytes + 4 * i));
        msCoefs[i].second = static_cast<int16_t>(U16(body + kMsFmtBytes + 4 * i + 2));
      }
      formatKind = WavFormatKind::MsAdpcm;
      break;
    }
    case kTagExtensible: {
      if (size < kExtensibleFmtBytes) return false;
      const uint8_t* guid = body + size - 16;
      if (std::memcmp(guid, kGuidPcm, 16) == 0) formatKind = WavFormatKind::ExtensiblePcm;
      if (std::memcmp(guid, kGuidFloat, 16) == 0) formatKind = WavFormatKind::ExtensibleFloat;
      break;
    }
    default: break;  // MPEG in RIFF and every other coding: not ours
  }
  return true;
}

bool WavStream::CheckFormat() {
  switch (formatKind) {
    case WavFormatKind::None: return false;
    case WavFormatKind::Pcm:
    case WavFormatKind::ExtensiblePcm:
      // Without a frame size nothing can be handed out frame by frame.
      return channels != 0 && bitsPerSample != 0;
    case WavFormatKind::ImaAdpcm: {
      const bool fourBit = bitsPerSample == 4;
      bitsPerSample = 16;
      totalBytes = 0;
      const uint32_t frames = adpcm::ImaFramesPerBlock(imaBlockAlign, channels);
      // Mono or stereo only, and a decoded block must fit pcmBuffer.
      return fourBit && (channels == 1 || channels == 2) && frames > 1 && frames * channels * 2 <= kPcmBufferBytes;
    }
    case WavFormatKind::MsAdpcm:
      bitsPerSample = 16;
      totalBytes = 0;
      return (channels == 1 || channels == 2) && msBlockAlign >= 7u * channels && msSamplesPerBlock >= 2 &&
             uint32_t{msSamplesPerBlock} * channels * 2 <= kPcmBufferBytes;
    case WavFormatKind::Float:
    case WavFormatKind::ExtensibleFloat:
      if (bitsPerSample == 32) floatIsSingle = true;
      else totalBytes /= 2;
      bitsPerSample = 32;
      return channels != 0;
  }
  return false;
}

void WavStream::GetData(const uint8_t*& data, uint32_t& size) {
  if (busy == 0) {
    platform::ShowMessageBox("The Stream is not opened!", "Error");
    data = nullptr;
    size = 0;
    return;
  }
  // bufferPos is 0 when Start did not complete; treat it as used up.
  if (bufferPos == 0 || bufferPos > bufferFill) {
    bufferFill = RefillBuffer();
    bufferPos = 1;
  }
  const uint32_t available = bufferFill - bufferPos + 1;
  const uint32_t frameBytes = uint32_t{channels} * bitsPerSample / 8;
  uint32_t n = size;
  // Whole frames where the request allows; a request smaller than one frame
  // still gets its bytes, or a reader asking fixed pieces (2048 bytes of 24-bit
  // stereo) would take the leftover for the end of the data.
  if (frameBytes > 1 && n >= frameBytes) n -= n % frameBytes;
  n = std::min(n, available);
  data = pcmBuffer + bufferPos - 1;
  size = n;
  bufferPos += n;
}

uint32_t WavStream::RefillBuffer() {
  // A refused file hands out nothing, whatever its header held (a frame size
  // of 0, a block beyond the buffer).
  if (input == nullptr || valid == 0) return 0;
  switch (formatKind) {
    case WavFormatKind::Pcm:
    case WavFormatKind::ExtensiblePcm: return input->Read(pcmBuffer, kPcmBufferBytes);
    case WavFormatKind::ImaAdpcm: {
      const uint32_t got = ReadBlock(imaBlockAlign);
      const uint32_t frames =
          adpcm::DecodeImaBlock(blockBuffer, got, channels, reinterpret_cast<int16_t*>(pcmBuffer), kPcmBufferBytes / 2);
      return frames * channels * 2;
    }
    case WavFormatKind::MsAdpcm: {
      const uint32_t got = ReadBlock(msBlockAlign);
      const uint32_t frames = adpcm::DecodeMsBlock(blockBuffer, got, channels, msSamplesPerBlock, msCoefs, msCoefCount,
                                                   reinterpret_cast<int16_t*>(pcmBuffer), kPcmBufferBytes / 2);
      return frames * channels * 2;
    }
    case WavFormatKind::Float:
    case WavFormatKind::ExtensibleFloat: {
      const uint32_t want = kFloatPieceBytes - kFloatPieceBytes % (8u * channels);
      const uint32_t got = input->Read(pcmBuffer, want);
      int32_t* out = reinterpret_cast<int32_t*>(pcmBuffer);
      if (floatIsSingle) {
        const uint32_t samples = got / 4;
        for (uint32_t i = 0; i < samples; ++i) {
          float x;
          std::memcpy(&x, pcmBuffer + 4 * i, 4);
          out[i] = FloatToInt(x);
        }
        return samples * 4;
      }
      // 8 bytes in, 4 out: each write lands behind the sample it came from.
      const uint32_t samples = got / 8;
      for (uint32_t i = 0; i < samples; ++i) {
        double x;
        std::memcpy(&x, pcmBuffer + 8 * i, 8);
        out[i] = DoubleToInt(x);
      }
      return samples * 4;
    }
    case WavFormatKind::None: break;
  }
  return 0;
}

uint32_t WavStream::ReadBlock(uint32_t blockBytes) {
  if (inputSeekable != 0 && input->GetPosition() >= inputSize) return 0;
  return input->Read(blockBuffer, std::min<uint32_t>(blockBytes, sizeof blockBuffer));
}

bool WavStream::Seek(int64_t position) {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  bufferPos = 1;
  bufferFill = 0;
  if (input == nullptr || openCount == 0) return false;
  switch (formatKind) {
    case WavFormatKind::Pcm: {
      const uint64_t frame = static_cast<uint32_t>(position);  // low 32 bits, as the deck's positions are
      input->SetPosition(dataStart + static_cast<int64_t>(frame * channels * (bitsPerSample / 8)));
      return true;
    }
    case WavFormatKind::ImaAdpcm:
    case WavFormatKind::MsAdpcm: {
      const bool ima = formatKind == WavFormatKind::ImaAdpcm;
      const uint32_t perBlock = ima ? imaSamplesPerBlock : msSamplesPerBlock;
      const uint32_t blockBytes = ima ? imaBlockAlign : msBlockAlign;
      if (position < 0 || perBlock == 0) return false;
      const int64_t block = position / perBlock;
      if (block > (int64_t{1} << 40)) return false;  // beyond any file; keeps the offset in range
      input->SetPosition(dataStart + block * blockBytes);
      return true;
    }
    default: return false;
  }
}

}  // namespace streams
