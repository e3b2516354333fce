// The deck's signal path after its speed work gives the same bytes as the
// plain integer code it replaced. Each reference below is that earlier code,
// kept here only as the yardstick; both are fed the same random input (noise,
// silence, full-scale squares, quiet passages) and every output byte must
// agree, with the state carried from block to block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/time_stretcher.h"

namespace {

// The stretcher as it was: the offset search one candidate at a time.
class ReferenceStretcher {
 public:
  static constexpr uint32_t kBufferBytes = 32768;
  static constexpr int32_t kSequence = 2048, kOverlap = 256, kOutputHop = 1792, kSeekWindow = 512;

  void SetRatio(float ratio) { ratio_ = ratio; }

  uint32_t Process(int channels, const uint8_t* in, uint32_t inBytes, uint8_t* out) {
    const uint32_t fb = static_cast<uint32_t>(channels) * 2;
    inputHop_ = static_cast<int32_t>(static_cast<float>(kOutputHop) / ratio_);
    const uint32_t take = std::min(inBytes, kBufferBytes - inBytes_);
    if (take > 0) std::memcpy(inBuffer_ + inBytes_, in, take);
    inBytes_ += take;
    const uint32_t need = fb * static_cast<uint32_t>(std::max(inputHop_, kSequence + 2 * kSeekWindow));
    if (inBytes_ < need) return 0;
    if (first_) {
      std::memcpy(outBuffer_, inBuffer_, kSequence * fb);
      readPos_ = static_cast<uint32_t>(inputHop_) * fb;
      writePos_ = kOutputHop * fb;
      first_ = false;
    }
    while (readPos_ < inBytes_ - need && writePos_ + kSequence * fb <= kBufferBytes) {
      int16_t* outSeq = reinterpret_cast<int16_t*>(outBuffer_ + writePos_);
      const int16_t* inSeq = reinterpret_cast<const int16_t*>(inBuffer_ + readPos_);
      offset_ = ChooseOffset(inSeq, outSeq, channels);
      haveOffset_ = true;
      const int16_t* src = inSeq + offset_ * channels;
      for (int32_t n = 0; n < kOverlap; ++n) {
        for (int ch = 0; ch < channels; ++ch) {
          const int32_t i = n * channels + ch;
          const int32_t v = (src[i] * n) / kOverlap - (outSeq[i] * n) / kOverlap + outSeq[i];
          outSeq[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
      }
      std::memcpy(outSeq + kOverlap * channels, src + kOverlap * channels, (kSequence - kOverlap) * fb);
      readPos_ += static_cast<uint32_t>(inputHop_) * fb;
      writePos_ += kOutputHop * fb;
    }
    const uint32_t outBytes = writePos_;
    std::memcpy(out, outBuffer_, outBytes);
    const uint32_t seekBytes = kSeekWindow * fb;
    const uint32_t keepFrom = readPos_ > seekBytes ? readPos_ - seekBytes : 0;
    std::memmove(inBuffer_, inBuffer_ + keepFrom, inBytes_ - keepFrom);
    inBytes_ -= keepFrom;
    readPos_ -= keepFrom;
    std::memmove(outBuffer_, outBuffer_ + writePos_, kOverlap * fb);
    writePos_ = 0;
    return outBytes;
  }

 private:
  int32_t ChooseOffset(const int16_t* input, const int16_t* output, int channels) {
    const int32_t drift = kOutputHop - inputHop_;
    if (drift == 0) return 0;
    const int32_t predicted = haveOffset_ ? drift + offset_ : 0;
    const int32_t step = drift > 0 ? 1 : -1;
    if (predicted * step >= 0 && predicted * step <= kSeekWindow) return predicted;
    int32_t best = 0, bestScore = 0;
    bool scored = false;
    for (int32_t i = 0; i < kSeekWindow; ++i) {
      const int32_t k = i * step;
      const int16_t* a = input + k * channels;
      int32_t energy = 0, cross = 0;
      for (int32_t n = 0; n < kOverlap; ++n) {
        const int32_t av = a[n * channels];
        const int32_t bv = output[n * channels];
        energy += (av * av) >> 16;
        cross += (av * bv) >> 16;
      }
      if (energy == 0) continue;
      cross = std::clamp(cross, -8388607, 8388607);
      const int32_t score = (cross * 256) / energy;
      if (!scored) {
        bestScore = score;
        scored = true;
      } else if (score > bestScore) {
        bestScore = score;
        best = k;
      }
    }
    return best;
  }

  uint8_t inBuffer_[kBufferBytes] = {};
  uint8_t outBuffer_[kBufferBytes] = {};
  uint32_t readPos_ = 0, writePos_ = 0, inBytes_ = 0;
  bool first_ = true;
  float ratio_ = 1.0f;
  int32_t inputHop_ = kOutputHop, offset_ = 0;
  bool haveOffset_ = false;
};

// Random test audio in stretches of different character, so that searches
// meet silence (no energy), full scale, ordinary noise and near-silence.
std::vector<int16_t> MixedAudio(size_t samples, std::mt19937& random) {
  std::vector<int16_t> v(samples);
  for (size_t at = 0; at < samples;) {
    const size_t n = std::min<size_t>(samples - at, 500 + random() % 20000);
    const int kind = static_cast<int>(random() % 5);
    for (size_t i = 0; i < n; ++i) {
      int32_t s = 0;
      switch (kind) {
        case 0: s = static_cast<int16_t>(random()); break;          // full-range noise
        case 1: s = 0; break;                                       // silence
        case 2: s = ((at + i) / 37) % 2 ? 32767 : -32768; break;    // full-scale square
        case 3: s = static_cast<int32_t>(random() % 7) - 3; break;  // near silence
        default: s = static_cast<int16_t>(random()) / 8 + ((at + i) % 200) * 40; break;
      }
      v[at + i] = static_cast<int16_t>(s);
    }
    at += n;
  }
  return v;
}

TEST(BitExactTest, StretcherSearchChoosesTheSameShiftsAsTheCandidateByCandidateSearch) {
  std::mt19937 random(26);
  for (int channels : {2, 1}) {
    for (int run = 0; run < 6; ++run) {
      const std::vector<int16_t> input = MixedAudio(44100 * 2 * 12, random);
      TimeStretcher ours;
      auto reference = std::make_unique<ReferenceStretcher>();
      auto a = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
      auto b = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
      const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
      const uint32_t total = static_cast<uint32_t>(input.size() * 2);
      // Ratios either side of 1, changed every few blocks: searches both ways.
      const float ratios[] = {1.05f, 0.95f, 1.3f, 0.7f, 2.0f, 0.5f, 1.01f, 0.99f, 4.5f, 0.3f};
      int searchesLeft = 0;
      uint64_t compared = 0;
      for (uint32_t at = 0, call = 0; at < total; ++call) {
        if (searchesLeft-- <= 0) {
          const float r = ratios[random() % std::size(ratios)];
          ours.SetRatio(r);
          reference->SetRatio(r);
          searchesLeft = static_cast<int>(random() % 12);
        }
        const uint32_t n = std::min<uint32_t>(total - at, 2 * channels * (1 + random() % 512));
        const uint32_t gotOurs = ours.Process(channels, 16, bytes + at, n, a.get());
        const uint32_t gotReference = reference->Process(channels, bytes + at, n, b.get());
        ASSERT_EQ(gotOurs, gotReference) << "channels " << channels << ", run " << run << ", call " << call;
        ASSERT_EQ(std::memcmp(a.get(), b.get(), gotOurs), 0)
            << "channels " << channels << ", run " << run << ", call " << call;
        compared += gotOurs;
        at += n;
      }
      EXPECT_GT(compared, total / 4u);
    }
  }
}

}  // namespace
