// AacStream: raw AAC files (ADTS, or ADIF) decoded by FAAD2 into 16-bit
// little-endian PCM, handed out 2048 bytes per call. The duration is estimated
// from the compressed bit rate of the file's first 16384 bytes; the stream
// cannot seek.
//
// Every call hands out exactly 2048 bytes until the last piece, which may be
// shorter; 0 bytes means the end. A damaged ADTS frame is skipped by searching
// for the next frame sync; a damaged ADIF stream ends at the damage (it has no
// sync to search for).
//
// Thread: as AudioStream.
// Units: bytes, Hz, milliseconds.
#pragma once

#include <cstdint>

#include "streams/audio_stream.h"

namespace streams {

class AacStream final : public AudioStream {
 public:
  static constexpr uint32_t kPieceBytes = 2048;
  static constexpr uint32_t kInspectBytes = 16384;  // header inspection and bit-rate estimate
  static constexpr uint32_t kStepBytes = 3072;      // input held while decoding: one 6-channel frame at most
  // One frame of 8 channels with SBR (2048 samples each, 16-bit) is 32768
  // bytes; twice that leaves room for the pending bytes of the previous call.
  static constexpr uint32_t kOutBytes = 65536;

  AacStream() = default;
  ~AacStream() override;

  void GetData(const uint8_t*& data, uint32_t& size) override;
  bool Seek(int64_t) override { return false; }

  // Returns: compressed bytes per second from an ADIF header's bit rate or
  // from the ADTS frames in bytes[0, count); 0 when neither is found. The
  // frame walk ends at a frame shorter than its own 7-byte header.
  static uint32_t EstimateBytesPerSecond(const uint8_t* bytes, uint32_t count);

  uint32_t BytesPerSecond() const { return bytesPerSecond; }
  uint32_t FileSize() const { return fileSize; }

 private:
  // Returns: false (unprepared) for an input shorter than the inspection
  // window, which is no refusal, and for a refused one.
  bool PrepareFormat() override;
  void ReleaseFormat() override { CloseDecoder(); }
  // Decodes one frame from the front of inBuffer into outBuffer. Returns:
  // false when nothing more can be decoded from the bytes held.
  bool DecodeFrame();
  // Drops the front byte and everything up to the next ADTS sync.
  void SkipToNextSync();
  void CloseDecoder();

  void* decoder = nullptr;  // FAAD2 handle
  uint32_t fileSize = 0;
  uint32_t bytesPerSecond = 0;
  bool isAdts = false;
  bool endOfInput = false;
  uint8_t inBuffer[kInspectBytes] = {};
  uint32_t inFill = 0;
  uint8_t outBuffer[kOutBytes] = {};
  uint32_t pending = 0;
  uint32_t readOffset = 0;
};

}  // namespace streams
