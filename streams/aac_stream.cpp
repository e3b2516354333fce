#include "streams/aac_stream.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/debug_log.h"

namespace streams {
namespace {

constexpr uint32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr uint32_t kAdtsHeaderBytes = 7;
constexpr uint32_t kSamplesPerFrame = 1024;
constexpr uint32_t kAdifIdBytes = 9;  // copyright id, present when bit 7 of byte 4 is set

bool IsAdtsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// Reads until count bytes arrived or the input ends. Returns: bytes read.
uint32_t ReadFully(ByteStream& input, uint8_t* buffer, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    const uint32_t got = input.Read(buffer + total, count - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

uint32_t AacStream::EstimateBytesPerSecond(const uint8_t* b, uint32_t count) {
  if (count >= 4 && std::memcmp(b, "ADIF", 4) == 0) {
    const uint32_t skip = count > 4 && (b[4] & 0x80) != 0 ? kAdifIdBytes : 0;
    if (count < 8 + skip) return 0;
    // The 23-bit rate in bit/s follows four flag bits and ends in the top
    // three bits of the fourth byte.
    const uint8_t* p = b + 4 + skip;
    return (((p[0] & 0x0Fu) << 19) | (uint32_t{p[1]} << 11) | (uint32_t{p[2]} << 3) | (p[3] >> 5)) >> 3;
  }
  if (count <= 16) return 0;
  uint32_t i = 0;
  while (i < count - 16 && !IsAdtsSync(b + i)) ++i;
  if (i >= count - 16) return 0;
  const uint64_t rate = kAdtsRates[(b[i + 2] & 0x3C) >> 2];
  uint64_t totalLength = 0;
  uint64_t samples = 0;
  while (count - i > kAdtsHeaderBytes && IsAdtsSync(b + i)) {
    const uint32_t length = ((b[i + 3] & 3u) << 11) | (uint32_t{b[i + 4]} << 3) | (b[i + 5] >> 5);
    if (length < kAdtsHeaderBytes) break;  // would never advance; no real frame is this short
    totalLength += length;
    samples += kSamplesPerFrame;
    i += length;
    if (i >= count) break;
  }
  if (samples == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(totalLength * rate / samples, std::numeric_limits<uint32_t>::max()));
}

AacStream::~AacStream() { CloseDecoder(); }

void AacStream::CloseDecoder() {
  if (decoder != nullptr) NeAACDecClose(static_cast<NeAACDecHandle>(decoder));
  decoder = nullptr;
}

bool AacStream::PrepareFormat() {
  if (input == nullptr) return false;
  const int64_t size = input->GetSize();
  fileSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<uint32_t>::max()));
  // A file shorter than the inspection window stays unopened: no data, no refusal.
  if (ReadFully(*input, inBuffer, kInspectBytes) < kInspectBytes) return false;
  bytesPerSecond = EstimateBytesPerSecond(inBuffer, kInspectBytes);

  CloseDecoder();
  NeAACDecHandle handle = NeAACDecOpen();
  decoder = handle;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
  config->defObjectType = LC;
  config->defSampleRate = 24000;
  config->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(handle, config);
  unsigned long rate = 0;
  unsigned char channelCount = 0;
  const long skip = NeAACDecInit(handle, inBuffer, kInspectBytes, &rate, &channelCount);
  if (skip < 0 || channelCount == 0 || rate == 0) {
    platform::DebugLine(platform::LogLevel::Notice, "aac: no decodable stream");
    CloseDecoder();
    valid = 0;
    return false;
  }
  // Decoding begins where the decoder's header parse ended: 0 for ADTS, past
  // the header for ADIF (whose raw blocks cannot be decoded from byte 0).
  input->SetPosition(skip);
  isAdts = skip + 1 < long{kInspectBytes} && IsAdtsSync(inBuffer + skip);
  sampleRate = static_cast<uint32_t>(rate);
  channels = channelCount;
  bitsPerSample = 16;
  inFill = 0;
  pending = 0;
  readOffset = 0;
  endOfInput = false;
  // Without a rate the length is unknown until decoded; keep the default
  // rather than report 0, which a view would divide by.
  if (bytesPerSecond > 0) {
    const double ms = static_cast<double>(size) / bytesPerSecond * 1000.0;
    durationMs = static_cast<uint32_t>(std::min(ms, double(std::numeric_limits<uint32_t>::max())));
  }
  return true;
}

void AacStream::SkipToNextSync() {
  uint32_t i = 1;
  while (i + 1 < inFill && !IsAdtsSync(inBuffer + i)) ++i;
  if (i + 1 >= inFill && !(i < inFill && inBuffer[i] == 0xFF)) i = inFill;  // keep a lone 0xFF: half a sync
  std::memmove(inBuffer, inBuffer + i, inFill - i);
  inFill -= i;
}

bool AacStream::DecodeFrame() {
  if (inFill == 0) return false;
  NeAACDecFrameInfo info;
  std::memset(&info, 0, sizeof info);
  void* out = outBuffer + pending;
  NeAACDecDecode2(static_cast<NeAACDecHandle>(decoder), &info, inBuffer, inFill, &out, kOutBytes - pending);
  const uint32_t used = static_cast<uint32_t>(std::min<unsigned long>(info.bytesconsumed, inFill));
  if (info.error != 0 || used == 0) {
    if (!isAdts) {
      // No sync word to find the next frame by: the rest cannot be trusted.
      platform::DebugLine(platform::LogLevel::Notice, "aac: damaged frame ends the stream");
      inFill = 0;
      endOfInput = true;
      return false;
    }
    SkipToNextSync();
    return true;
  }
  std::memmove(inBuffer, inBuffer + used, inFill - used);
  inFill -= used;
  // Samples count all channels together. A frame whose layout differs from
  // the stream's would shift every later frame's channels: dropped.
  const uint64_t bytes = uint64_t{info.samples} * 2;
  if (info.channels == channels && bytes <= kOutBytes - pending) pending += static_cast<uint32_t>(bytes);
  return true;
}

void AacStream::GetData(const uint8_t*& data, uint32_t& size) {
  data = outBuffer;
  size = 0;
  if (openCount <= 0 || input == nullptr || decoder == nullptr) return;
  // Keep decoding until a whole piece is ready, so that a call never hands out
  // nothing before the end (a mono frame decodes to exactly one piece).
  while (pending <= kPieceBytes) {
    if (readOffset > 0) {
      std::memmove(outBuffer, outBuffer + readOffset, pending);
      readOffset = 0;
    }
    if (!endOfInput) {
      const uint32_t got = input->Read(inBuffer + inFill, kStepBytes - inFill);
      if (got == 0) endOfInput = true;
      inFill += got;
    }
    if (endOfInput) {
      // The last bytes held are whole frames too: decode them all.
      while (pending <= kPieceBytes && DecodeFrame()) {}
      if (pending <= kPieceBytes) break;
    } else {
      while (inFill >= kStepBytes && pending <= kPieceBytes && DecodeFrame()) {}
    }
  }
  size = std::min(pending, kPieceBytes);
  data = outBuffer + readOffset;
  readOffset += size;
  pending -= size;
}

}  // namespace streams
