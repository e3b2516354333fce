// AiffStream: AIFF files. The format comes from "COMM", the samples from
// "SSND"; each pair of bytes is swapped, so big-endian 16-bit samples leave as
// little-endian PCM in pieces of up to 2048 bytes. Cannot seek.
//
// AIFF-C files are accepted only with the compression type "NONE": any other
// coding would be handed out as raw bytes, i.e. full-scale noise.
//
// Thread: as AudioStream.
#pragma once

#include <cstdint>

#include "streams/audio_stream.h"

namespace streams {

class AiffStream final : public AudioStream {
 public:
  static constexpr uint32_t kPieceBytes = 2048;
  // Chunks walked; bounds the walk over a hostile chain of tiny chunks.
  static constexpr uint32_t kMaxChunks = 1024;

  AiffStream() = default;

  void GetData(const uint8_t*& data, uint32_t& size) override;
  bool Seek(int64_t) override { return false; }

  uint32_t FrameTotal() const { return frameTotal; }
  uint32_t DataStart() const { return dataStart; }
  uint32_t DataSize() const { return dataSize; }

  // An 80-bit extended number as a rate in Hz: truncated; 0 for zero, negative,
  // infinite or out-of-range values.
  static uint32_t ExtendedToRate(const uint8_t bytes[10]);

 private:
  bool PrepareFormat() override;
  void WalkChunks();

  uint32_t frameTotal = 0;
  uint32_t dataStart = 0;
  uint32_t dataSize = 0;
  uint32_t dataPos = 0;
  uint8_t rawBuffer[kPieceBytes];
  uint8_t outBuffer[kPieceBytes];
};

}  // namespace streams
