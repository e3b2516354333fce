/*
 * Turns one compressed block into interleaved 16-bit samples, with one entry point per coding.
 * Each block header supplies the full predictor state, so nothing is kept between calls and blocks
 * can be decoded in any order. Inside a block the order is fixed: every code changes the state
 * that the next code of its channel is decoded with. Both decoders work out the frame count and
 * compare it with the capacity before the first write, so a result of 0 means the output was left
 * untouched.
 */
#include "streams/adpcm.h"

#include <algorithm>

namespace streams::adpcm {
namespace {

// The published IMA/DVI step table: steps grow by about 10 % per index.
constexpr int16_t kImaSteps[kImaMaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Index change per code magnitude (the sign bit does not matter).
constexpr int8_t kImaIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The console's PCM is symmetric: -32767 ... 32767.
constexpr int32_t kImaSampleMin = -32767;
constexpr int32_t kImaSampleMax = 32767;

// Step scale per code, x 256.
constexpr int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Without this floor a small step would shrink to 0 and stay there, since each update multiplies
// the old step: 16 * 230 / 256 is 14, raised back to 16.
constexpr int32_t kMsMinDelta = 16;
// A real encoder keeps the step far below this; the cap only keeps a hostile
// block's ever-growing step inside 32-bit arithmetic.
constexpr int32_t kMsMaxDelta = 1 << 24;

// Low byte first, at any alignment. The cast brings back the sign: FF FF becomes -1.
int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The index must lie in 0 ... 88 before Decode, which looks up the step unchecked; Decode then
// keeps it there.
struct ImaChannel {
  int32_t sample;
  int32_t index;

  int16_t Decode(uint32_t code) {
    const int32_t step = kImaSteps[index];
    // Each shift drops its own fraction, so folding the terms into one product would change the
    // output. Index 0 and code 7 give 0 + 7 + 3 + 1 = 11, while 15 * 7 / 8 gives 13.
    int32_t diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    if (code & 8) diff = -diff;
    sample = std::clamp(sample + diff, kImaSampleMin, kImaSampleMax);
    index = std::clamp(index + kImaIndexChange[code & 7], 0, kImaMaxStepIndex);
    return static_cast<int16_t>(sample);
  }
};

struct MsChannel {
  MsCoefPair coef;
  int32_t delta;
  int32_t sample1;
  int32_t sample2;

  // The code must be 0 ... 15, as it indexes kMsAdapt directly. With samples 100 and 50, weights
  // 256 and 0, and delta 16, code 15 counts as -1 and yields 100 - 16 = 84.
  int16_t Decode(uint32_t code) {
    const int32_t signedCode = code >= 8 ? static_cast<int32_t>(code) - 16 : static_cast<int32_t>(code);
    // C++ division truncates toward zero, as the prediction requires.
    const int64_t prediction = (int64_t{sample1} * coef.first + int64_t{sample2} * coef.second) / 256;
    // 64 bits matter for the prediction: two products of -32768 by -32768 add up to 2^31, one more
    // than int32_t holds.
    const int64_t next = std::clamp<int64_t>(prediction + int64_t{signedCode} * delta, -32768, 32767);
    delta = static_cast<int32_t>(std::clamp<int64_t>(int64_t{kMsAdapt[code]} * delta / 256, kMsMinDelta, kMsMaxDelta));
    // The older slot is filled first; the other way round, the previous sample would be lost.
    sample2 = sample1;
    sample1 = static_cast<int32_t>(next);
    return static_cast<int16_t>(next);
  }
};

}  // namespace

// A mono block of 256 bytes gives 1 + 2 * 252 = 505 frames. A stereo block of 36 bytes gives 25:
// three whole groups, with the last 4 bytes ignored.
uint32_t ImaFramesPerBlock(uint32_t blockBytes, uint32_t channels) {
  if (channels == 1) return blockBytes >= 4 ? 1 + 2 * (blockBytes - 4) : 0;
  if (channels == 2) return blockBytes >= 8 ? 1 + (blockBytes - 8) / 8 * 8 : 0;
  return 0;
}

uint32_t DecodeImaBlock(const uint8_t* block, uint32_t bytes, uint32_t channels, int16_t* out, uint32_t capacity) {
  const uint32_t frames = ImaFramesPerBlock(bytes, channels);
  // The capacity counts samples, not frames. A channel count other than 1 or 2 also stops here,
  // before it could overrun the two-entry state array.
  if (frames == 0 || frames * channels > capacity) return 0;
  ImaChannel state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    state[c].sample = ReadI16(block + 4 * c);
    state[c].index = std::min<int32_t>(block[4 * c + 2], kImaMaxStepIndex);
    out[c] = static_cast<int16_t>(state[c].sample);
  }
  const uint8_t* data = block + 4 * channels;
  if (channels == 1) {
    for (uint32_t i = 0; i + 1 < frames; i += 2) {
      const uint8_t byte = data[i / 2];
      out[1 + i] = state[0].Decode(byte & 0x0F);
      out[2 + i] = state[0].Decode(byte >> 4);
    }
    return frames;
  }
  // Stereo: each 8-byte group holds 8 codes of the left channel, then 8 of the right.
  int16_t* frameOut = out + 2;
  for (uint32_t group = 0; group < (frames - 1) / 8; ++group) {
    const uint8_t* groupData = data + 8 * group;
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t k = 0; k < 4; ++k) {
        const uint8_t byte = groupData[4 * c + k];
        // The factor 2 steps over the other channel. For the right channel's last byte (c = 1, k =
        // 3) the two codes land at 13 and 15, the end of the 16 samples of this group.
        frameOut[(2 * k) * 2 + c] = state[c].Decode(byte & 0x0F);
        frameOut[(2 * k + 1) * 2 + c] = state[c].Decode(byte >> 4);
      }
    }
    frameOut += 16;
  }
  return frames;
}

uint32_t DecodeMsBlock(const uint8_t* block, uint32_t bytes, uint32_t channels, uint32_t samplesPerBlock,
                       const MsCoefPair* coefs, uint32_t coefCount, int16_t* out, uint32_t capacity) {
  if (channels != 1 && channels != 2) return 0;
  const uint32_t headerBytes = 7 * channels;
  // These checks keep the later subtractions of 2 and 1 from wrapping around zero.
  if (bytes < headerBytes || samplesPerBlock < 2 || coefCount == 0) return 0;
  // Codes per channel: what the header promises, but no more than the block holds.
  const uint32_t available = channels == 1 ? 2 * (bytes - headerBytes) : bytes - headerBytes;
  const uint32_t codes = std::min(samplesPerBlock - 2, available);
  const uint32_t frames = 2 + codes;
  if (frames * channels > capacity) return 0;

  MsChannel state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    // The header is grouped by field, not by channel. In stereo the pair indexes are at bytes 0
    // and 1, the deltas at 2 and 4, the newer samples at 6 and 8, and the older ones at 10 and 12.
    state[c].coef = coefs[std::min<uint32_t>(block[c], coefCount - 1)];
    state[c].delta = ReadI16(block + channels + 2 * c);
    state[c].sample1 = ReadI16(block + 3 * channels + 2 * c);
    state[c].sample2 = ReadI16(block + 5 * channels + 2 * c);
    out[c] = static_cast<int16_t>(state[c].sample2);
    out[channels + c] = static_cast<int16_t>(state[c].sample1);
  }
  const uint8_t* data = block + headerBytes;
  int16_t* sampleOut = out + 2 * channels;
  if (channels == 1) {
    for (uint32_t i = 0; i < codes; ++i) {
      const uint8_t byte = data[i / 2];
      sampleOut[i] = state[0].Decode((i & 1) == 0 ? byte >> 4 : byte & 0x0F);
    }
  } else {
    for (uint32_t i = 0; i < codes; ++i) {
      sampleOut[2 * i] = state[0].Decode(data[i] >> 4);
      sampleOut[2 * i + 1] = state[1].Decode(data[i] & 0x0F);
    }
  }
  return frames;
}

}  // namespace streams::adpcm
