// Mp3Stream: MPEG audio files (layers I-III) decoded by libmad. Around the
// decoder: a leading ID3v2 tag is skipped, the 128-byte trailing tag is kept,
// the duration comes from a Xing header (VBR) or from the file size at the
// first usable frame's bit rate (CBR), and libmad's fixed-point samples are
// dithered to 16-bit little-endian PCM handed out 2048 bytes per call.
//
// Seek positions are byte offsets in the file; a Xing table of contents maps
// them onto the compressed stream of a VBR file.
//
// Thread: as AudioStream. The dither states belong to the reading thread.
// Units: bytes, Hz, milliseconds; libmad samples have 28 fraction bits.
#pragma once

#include <cstdint>
#include <memory>

#include "streams/audio_stream.h"

namespace streams {

// Error feedback and noise source of one output channel's dither.
struct DitherState {
  int32_t error[3] = {0, 0, 0};
  uint32_t random = 0;
};

// Converts one libmad sample (full scale -0x10000000 ... 0x0FFFFFFF) to 16 bits:
// second-order noise shaping plus triangular noise from two successive values
// of a linear congruential generator, then clipping. Values far outside full
// scale (damaged frames) clip instead of wrapping.
int16_t DitherTo16(int32_t sample, DitherState& state);

struct XingHeader {
  static constexpr uint32_t kFrames = 1, kBytes = 2, kToc = 4, kScale = 8;
  uint32_t flags = 0;  // 0 = no Xing header
  uint32_t frames = 0;
  uint32_t bytes = 0;
  uint8_t toc[100] = {};
  uint32_t scale = 0;
};

class Mp3Stream final : public AudioStream {
 public:
  static constexpr uint32_t kPieceBytes = 2048;  // 1024 mono samples or 512 stereo frames
  static constexpr uint32_t kInBytes = 8192;     // several frames at any bit rate (max 2881 bytes)
  static constexpr uint32_t kTagBytes = 128;
  // Frames decoded after a seek before output resumes: refills the bit
  // reservoir (up to 511 bytes back) and the synthesis filter's history.
  static constexpr int kWarmUpFrames = 5;

  Mp3Stream();
  ~Mp3Stream() override;

  void GetData(const uint8_t*& data, uint32_t& size) override;
  // Pre: position is a byte offset in the file. Returns: false beyond the end.
  // Thread: the reading thread; takes `lock`.
  bool Seek(int64_t position) override;
  // Returns: the trailing 128-byte "TAG" block, or null when the file has none.
  const uint8_t* GetTagBlock() override;
  // Returns: the duration computed by Prepare, in ms.
  uint32_t GetDurationMs() override;

  const XingHeader& Xing() const { return xing; }
  uint32_t FileSize() const { return fileSize; }

 private:
  struct Mad;  // libmad's stream, frame and synth state

  bool PrepareFormat() override;
  void ReleaseFormat() override;
  // Frees libmad's stream and frame state, when it was set up.
  void FinishMad();
  // Finds the frame that decides the format; leaves its header in the decoder
  // state. Returns: false when no frame decodes before the end of the input.
  bool ScanHeader();
  // Returns: false at the end of the input.
  bool DecodeNextFrame();
  bool Refill();
  void ConvertSamples(uint32_t count, uint8_t*& out);

  std::unique_ptr<Mad> mad;
  uint8_t tagBlock[kTagBytes] = {};
  bool hasTagBlock = false;
  uint32_t fileSize = 0;
  int64_t audioStart = 0;
  uint32_t consumed = 0;  // samples of the synthesized frame already converted
  XingHeader xing;
  uint8_t inBuffer[kInBytes + 8] = {};  // + libmad's guard bytes (stay zero)
  uint32_t inFill = 0;
  uint8_t outBuffer[kPieceBytes] = {};
  DitherState dither[2];
};

}  // namespace streams
