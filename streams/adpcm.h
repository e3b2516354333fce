// Block decoders for the two ADPCM codings of WAV files: IMA (4-bit) and
// Microsoft ADPCM. Each call decodes one block into interleaved 16-bit samples.
//
// Both decoders read only `bytes` bytes of the block and write at most
// `capacity` samples, whatever the block claims; a short final block decodes
// the codes it holds.
//
// Thread: pure functions; any thread.
#pragma once

#include <cstdint>

namespace streams::adpcm {

constexpr int kImaMaxStepIndex = 88;  // the step table has 89 entries
constexpr uint32_t kMsMaxCoefPairs = 32;

// Returns: the samples per channel an IMA block of `blockBytes` decodes to:
// the header sample plus one per code (mono: two codes per data byte; stereo:
// eight per channel in each whole 8-byte group). 0 when too short.
uint32_t ImaFramesPerBlock(uint32_t blockBytes, uint32_t channels);

// Decodes one IMA block (header per channel: predictor, step index, reserved).
// Mono codes run low nibble first; stereo data comes in 4-byte groups per
// channel, left group first. A step index above 88 is clamped to 88.
// Pre: channels is 1 or 2. Returns: frames written to out.
uint32_t DecodeImaBlock(const uint8_t* block, uint32_t bytes, uint32_t channels, int16_t* out, uint32_t capacity);

struct MsCoefPair {
  int16_t first;   // weight of the previous sample, x 256
  int16_t second;  // weight of the sample before it, x 256
};

// Decodes one Microsoft ADPCM block: output starts with each channel's header
// samples 2 then 1, then samplesPerBlock - 2 codes per channel, high nibble
// first (stereo: high nibble left, low nibble right). A predictor index beyond
// the file's table uses its last pair.
// Pre: channels is 1 or 2; coefCount >= 1. Returns: frames written to out.
uint32_t DecodeMsBlock(const uint8_t* block, uint32_t bytes, uint32_t channels, uint32_t samplesPerBlock,
                       const MsCoefPair* coefs, uint32_t coefCount, int16_t* out, uint32_t capacity);

}  // namespace streams::adpcm
