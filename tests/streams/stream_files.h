// Small audio files built in memory for the stream tests, and a reader that
// drains a stream the way a deck's track does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "streams/audio_stream.h"

namespace streams_test {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk with a little-endian size; sizeOverride replaces the size field.
inline Bytes ChunkLe(const char* id, const Bytes& body, int64_t sizeOverride = -1) {
  Bytes b;
  PutId(b, id);
  PutLe(b, sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes ChunkBe(const char* id, const Bytes& body, int64_t sizeOverride = -1) {
  Bytes b;
  PutId(b, id);
  PutBe(b, sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes Riff(const Bytes& chunks, int64_t sizeOverride = -1) {
  Bytes b;
  PutId(b, "RIFF");
  PutLe(b, sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : 4 + chunks.size(), 4);
  PutId(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// The 16 basic bytes of a "fmt " body plus any extra bytes.
inline Bytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
                     const Bytes& extra = {}) {
  Bytes b;
  PutLe(b, tag, 2);
  PutLe(b, channels, 2);
  PutLe(b, rate, 4);
  PutLe(b, uint64_t{rate} * align, 4);
  PutLe(b, align, 2);
  PutLe(b, bits, 2);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

inline Bytes Ramp(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

// A plain PCM WAV file around the given data bytes.
inline Bytes PcmWav(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return Riff(Concat({ChunkLe("fmt ", FmtBody(1, channels, rate, align, bits)), ChunkLe("data", data)}));
}

// Everything the stream hands out through ReadBytes(2048) until endOfData,
// with a cap so a stream that never ends fails the test instead of hanging.
inline Bytes DrainStream(streams::AudioStream& stream, size_t maxBytes = 64u << 20) {
  Bytes out;
  uint8_t block[2048];
  bool end = false;
  while (!end && out.size() <= maxBytes) {
    const uint32_t n = stream.ReadBytes(block, sizeof block, end);
    out.insert(out.end(), block, block + n);
  }
  return out;
}

inline std::vector<int16_t> AsInt16(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

}  // namespace streams_test
