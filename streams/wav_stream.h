// WavStream: RIFF/WAVE files. Uncompressed PCM is handed out as stored (any
// depth), IEEE float as 32-bit signed integers, IMA and Microsoft ADPCM as
// 16-bit PCM decoded one block per refill. Everything leaves through the one
// 32768-byte pcmBuffer. File integers are little-endian.
//
// Seek takes a frame index (PCM and the ADPCM kinds; ADPCM restarts at the
// start of the block holding the frame).
//
// Refused (valid 0), beyond the unknown codings: no channel count or bit depth;
// a "fmt " body larger than headerBuffer; ADPCM with other than one or two
// channels, or whose decoded block would not fit pcmBuffer; Microsoft ADPCM
// with no or more than 32 coefficient pairs. A damaged block header decodes
// on, clamped (step index to 88, predictor index to the last pair). Chunks
// before "data" are passed over by seeking, however large. A refused file
// hands out nothing.
//
// Thread: as AudioStream.
#pragma once

#include <cstdint>

#include "streams/adpcm.h"
#include "streams/audio_stream.h"

namespace streams {

enum class WavFormatKind { None, Pcm, ImaAdpcm, MsAdpcm, Float, ExtensiblePcm, ExtensibleFloat };

class WavStream final : public AudioStream {
 public:
  static constexpr uint32_t kPcmBufferBytes = 32768;
  // The RIFF and WAVE ids are searched byte by byte within this many bytes.
  static constexpr uint64_t kSearchLimitBytes = 2048;
  // The "fmt " body must fit here; larger bodies are refused.
  static constexpr uint32_t kHeaderBufferBytes = 8192;
  // Chunks walked before "data"; bounds the walk over a hostile chain of tiny chunks.
  static constexpr uint32_t kMaxChunks = 1024;

  WavStream() = default;

  void GetData(const uint8_t*& data, uint32_t& size) override;
  bool Seek(int64_t position) override;

  WavFormatKind FormatKind() const { return formatKind; }
  int64_t DataStart() const { return dataStart; }

 private:
  bool PrepareFormat() override;
  void WalkHeader();
  bool ParseFmtBody(const uint8_t* body, uint32_t size);
  bool CheckFormat();
  uint32_t RefillBuffer();
  uint32_t ReadBlock(uint32_t blockBytes);

  alignas(8) uint8_t pcmBuffer[kPcmBufferBytes];
  uint8_t headerBuffer[kHeaderBufferBytes];  // the "fmt " body
  uint8_t blockBuffer[65535];                // one ADPCM block (block align is 16-bit)
  WavFormatKind formatKind = WavFormatKind::None;
  uint16_t imaBlockAlign = 0;
  uint16_t imaSamplesPerBlock = 0;
  uint16_t msBlockAlign = 0;
  uint16_t msSamplesPerBlock = 0;
  uint16_t msCoefCount = 0;
  adpcm::MsCoefPair msCoefs[adpcm::kMsMaxCoefPairs] = {};
  int64_t dataStart = 0;  // file offset of the "data" content (0 = none found)
  int64_t inputSize = 0;
  bool floatIsSingle = false;
};

}  // namespace streams
