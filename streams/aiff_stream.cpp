#include "streams/aiff_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/debug_log.h"
#include "streams/chunk_pad.h"

namespace streams {
namespace {

uint32_t BigU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint32_t kCommBytes = 18;       // channels, frames, sample size, rate
constexpr uint32_t kCommCodedBytes = 22;  // + the compression type of AIFF-C
constexpr uint32_t kSsndHeaderBytes = 8;  // offset and block size before the samples

}  // namespace

uint32_t AiffStream::ExtendedToRate(const uint8_t bytes[10]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  const uint32_t hi = BigU32(bytes + 2);
  const uint32_t lo = BigU32(bytes + 6);
  if (exponent == 0 && hi == 0 && lo == 0) return 0;
  if (exponent == 0x7FFF || negative) return 0;  // infinite or negative: no usable rate
  const double value = std::ldexp(static_cast<double>(hi), exponent - 16383 - 31) +
                       std::ldexp(static_cast<double>(lo), exponent - 16383 - 63);
  if (!(value < 4294967296.0)) return 0;
  return static_cast<uint32_t>(value);
}

bool AiffStream::PrepareFormat() {
  sampleRate = 0;
  channels = 0;
  bitsPerSample = 16;
  durationMs = 1000;
  frameTotal = 0;
  dataStart = 0;
  dataSize = 0;
  WalkChunks();
  if (input != nullptr) input->SetPosition(dataStart);
  dataPos = 0;
  return true;
}

void AiffStream::WalkChunks() {
  if (input == nullptr) return;
  uint8_t form[12];
  if (input->Read(form, 12) != 12 || std::memcmp(form, "FORM", 4) != 0) return;
  // 64-bit offsets: a size near 0xFFFFFFFF must end the walk, not wrap it around.
  const uint64_t formEnd = 8 + uint64_t{BigU32(form + 4)};
  uint64_t offset = 12;
  for (uint32_t chunks = 0; offset < formEnd && chunks < kMaxChunks; ++chunks) {
    uint8_t header[8];
    if (input->SetPosition(static_cast<int64_t>(offset)) < 0 || input->Read(header, 8) != 8) return;
    const uint32_t size = BigU32(header + 4);
    if (std::memcmp(header, "COMM", 4) == 0) {
      uint8_t comm[kCommCodedBytes];
      const uint32_t want = size >= kCommCodedBytes ? kCommCodedBytes : kCommBytes;
      if (input->Read(comm, want) != want) return;
      channels = comm[1];
      frameTotal = BigU32(comm + 2);
      bitsPerSample = comm[7];
      sampleRate = ExtendedToRate(comm + 8);
      const uint64_t rate = sampleRate != 0 ? sampleRate : 44100;
      durationMs = static_cast<uint32_t>(
          std::min<uint64_t>(uint64_t{frameTotal} * 1000 / rate, std::numeric_limits<uint32_t>::max()));
      if (want == kCommCodedBytes && std::memcmp(comm + 18, "NONE", 4) != 0) {
        platform::DebugLine(platform::LogLevel::Notice, "aiff: compressed sound data refused");
        valid = 0;
      }
    } else if (std::memcmp(header, "SSND", 4) == 0) {
      dataStart = static_cast<uint32_t>(std::min<uint64_t>(offset + 8 + kSsndHeaderBytes, UINT32_MAX));
      dataSize = size >= kSsndHeaderBytes ? size - kSsndHeaderBytes : 0;
    }
    uint64_t next = offset + 8 + uint64_t{size};
    if (PadFollows(*input, static_cast<int64_t>(next), size)) ++next;
    offset = next;
  }
}

void AiffStream::GetData(const uint8_t*& data, uint32_t& size) {
  data = outBuffer;
  size = 0;
  if (input == nullptr || valid == 0 || dataPos >= dataSize) return;  // a refused file hands out nothing
  const uint32_t want = std::min(dataSize - dataPos, kPieceBytes);
  const uint32_t got = input->Read(rawBuffer, want);
  for (uint32_t i = 0; i + 1 < got; i += 2) {
    outBuffer[i] = rawBuffer[i + 1];
    outBuffer[i + 1] = rawBuffer[i];
  }
  // A lone last byte (a cut file) is half a sample: it is not handed out.
  size = got & ~1u;
  dataPos += got;
  // A short read is the end of the file: the next call hands out nothing.
  if (got < want) dataPos = dataSize;
}

}  // namespace streams
