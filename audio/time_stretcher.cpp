#include "audio/time_stretcher.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Search score bounds: the cross term is clamped so that X * 256 stays in 32 bits.
constexpr int32_t kCrossTermLimit = 8388607;  // 2^23 - 1

// One frame's share of a candidate's energy and of its cross term: each
// product shifted on its own (>> 16), as the score has always been defined.
int32_t EnergyTerm(int32_t a) { return (a * a) >> 16; }

// Returns: the cross term of one candidate, the sum of (a[n] * b[n]) >> 16 over
// the overlap. Pre: b is 16-byte aligned.
int32_t CrossTerm(const int16_t* a, const int16_t* b) {
#if defined(__SSE2__)
  // pmulhw is exactly (a * b) >> 16 per 16-bit pair; pmaddwd by ones then adds
  // neighbours into 32 bits, where a sum of 256 such terms (at most 2^22) fits.
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  for (int32_t n = 0; n < TimeStretcher::kOverlapFrames; n += 8) {
    const __m128i high = _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(b + n)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(high, ones));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
#else
  int32_t sum = 0;
  for (int32_t n = 0; n < TimeStretcher::kOverlapFrames; ++n) sum += (int32_t{a[n]} * b[n]) >> 16;
  return sum;
#endif
}

int16_t CrossFade(int32_t o, int32_t s, int32_t n) {
  // Truncating divisions as the integer cross-fade always did; identical inputs give o exactly.
  const int32_t v = (s * n) / TimeStretcher::kOverlapFrames - (o * n) / TimeStretcher::kOverlapFrames + o;
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

TimeStretcher::TimeStretcher() : inBuffer_(new uint8_t[kBufferBytes]()), outBuffer_(new uint8_t[kBufferBytes]()) {
  SetRatio(1.0f);
}

void TimeStretcher::SetRatio(float ratio) {
  if (!(ratio > 0.25f && ratio <= 5.0f)) return;  // also refuses NaN
  ratio_.store(ratio, std::memory_order_relaxed);
}

float TimeStretcher::Ratio() const { return ratio_.load(std::memory_order_relaxed); }

int32_t TimeStretcher::HopFor(float ratio) {
  return static_cast<int32_t>(static_cast<float>(kOutputHopFrames) / ratio);
}

int32_t TimeStretcher::InputHopFrames() const { return HopFor(Ratio()); }

void TimeStretcher::ClearBuffers() {
  readPos_ = 0;
  writePos_ = 0;
  inBytes_ = 0;
  first_ = true;
  offset_ = 0;
  haveOffset_ = false;
}

uint32_t TimeStretcher::Process(int channels, int bitsPerSample, const uint8_t* in, uint32_t inBytes, uint8_t* out) {
  if (resetRequested_.exchange(false, std::memory_order_acquire)) ClearBuffers();
  if (bitsPerSample != 16 || channels < 1 || channels > 2) return 0;
  const uint32_t fb = static_cast<uint32_t>(channels) * 2;
  if (fb != frameBytes_) {
    // Buffered frames of another layout cannot be cross-faded with the new ones.
    ClearBuffers();
    frameBytes_ = fb;
  }
  inputHop_ = HopFor(Ratio());  // one ratio for the whole block

  const uint32_t take = std::min(inBytes, kBufferBytes - inBytes_);
  if (take > 0) std::memcpy(inBuffer_.get() + inBytes_, in, take);
  inBytes_ += take;

  // Enough input for one sequence at the largest shift either way.
  const uint32_t need = fb * static_cast<uint32_t>(std::max(inputHop_, kSequenceFrames + 2 * kSeekWindowFrames));
  if (inBytes_ < need) return 0;

  // Frame positions are multiples of the (even) frame size, so the 16-bit
  // views below are aligned.
  uint8_t* inBase = inBuffer_.get();
  uint8_t* outBase = outBuffer_.get();

  if (first_) {
    std::memcpy(outBase, inBase, kSequenceFrames * fb);
    readPos_ = static_cast<uint32_t>(inputHop_) * fb;
    writePos_ = kOutputHopFrames * fb;
    first_ = false;
  }

  const uint32_t sequenceBytes = kSequenceFrames * fb;
  while (readPos_ < inBytes_ - need && writePos_ + sequenceBytes <= kBufferBytes) {
    int16_t* outSeq = reinterpret_cast<int16_t*>(outBase + writePos_);
    const int16_t* inSeq = reinterpret_cast<const int16_t*>(inBase + readPos_);
    offset_ = ChooseOffset(inSeq, outSeq, channels);
    haveOffset_ = true;

    const int16_t* src = inSeq + offset_ * channels;
    for (int32_t n = 0; n < kOverlapFrames; ++n) {
      for (int ch = 0; ch < channels; ++ch) {
        const int32_t i = n * channels + ch;
        outSeq[i] = CrossFade(outSeq[i], src[i], n);
      }
    }
    std::memcpy(outSeq + kOverlapFrames * channels, src + kOverlapFrames * channels,
                (kSequenceFrames - kOverlapFrames) * fb);

    readPos_ += static_cast<uint32_t>(inputHop_) * fb;
    writePos_ += kOutputHopFrames * fb;
  }

  const uint32_t outBytes = writePos_;
  std::memcpy(out, outBase, outBytes);

  // Keep the input from one seek window before the next sequence, so that a
  // negative shift still finds its frames. Early on (a hop shorter than the
  // window) nothing lies before readPos_ yet and nothing is dropped.
  const uint32_t seekBytes = kSeekWindowFrames * fb;
  const uint32_t keepFrom = readPos_ > seekBytes ? readPos_ - seekBytes : 0;
  std::memmove(inBase, inBase + keepFrom, inBytes_ - keepFrom);
  inBytes_ -= keepFrom;
  readPos_ -= keepFrom;

  // The overlap after writePos_ is the tail the next sequence fades into.
  std::memmove(outBase, outBase + writePos_, kOverlapFrames * fb);
  writePos_ = 0;
  return outBytes;
}

uint32_t TimeStretcher::InputBytesAfterTail() const {
  if (first_) return inBytes_;
  // The tail is the last sequence's frames from the output hop on; that
  // sequence began one input hop before readPos_, shifted by offset_.
  const int64_t tail =
      static_cast<int64_t>(readPos_) + static_cast<int64_t>(kOutputHopFrames - inputHop_ + offset_) * frameBytes_;
  return tail <= 0 ? inBytes_ : tail >= inBytes_ ? 0 : inBytes_ - static_cast<uint32_t>(tail);
}

int32_t TimeStretcher::ChooseOffset(const int16_t* input, const int16_t* output, int channels) {
  const int32_t drift = kOutputHopFrames - inputHop_;
  if (drift == 0) return 0;

  // While the ratio is steady the previous shift plus the hop difference
  // continues the last sequence exactly; only search when it leaves the window.
  const int32_t predicted = haveOffset_ ? drift + offset_ : 0;
  const int32_t step = drift > 0 ? 1 : -1;
  if (predicted * step >= 0 && predicted * step <= kSeekWindowFrames) return predicted;

  // The first channel of every frame a search reads, gathered contiguous:
  // candidate k reads span[k - first ...], the overlap reads tail[0 ...].
  const int32_t first = step > 0 ? 0 : -(kSeekWindowFrames - 1);
  alignas(16) int16_t span[kSearchSpanFrames];
  alignas(16) int16_t tail[kOverlapFrames];
  for (int32_t i = 0; i < kSearchSpanFrames; ++i) span[i] = input[(first + i) * channels];
  for (int32_t n = 0; n < kOverlapFrames; ++n) tail[n] = output[n * channels];

  // Each candidate's energy is the last one's less the frame it leaves and
  // plus the frame it takes in: the same integer sum, a window at a time.
  int32_t energies[kSeekWindowFrames];
  int32_t energy = 0;
  for (int32_t n = 0; n < kOverlapFrames; ++n) energy += EnergyTerm(span[n]);
  for (int32_t j = 0;; ++j) {
    energies[j] = energy;
    if (j + 1 == kSeekWindowFrames) break;
    energy += EnergyTerm(span[j + kOverlapFrames]) - EnergyTerm(span[j]);
  }

  int32_t best = 0;
  int32_t bestScore = 0;
  bool scored = false;
  for (int32_t i = 0; i < kSeekWindowFrames; ++i) {
    const int32_t k = i * step;
    const int32_t e = energies[k - first];
    if (e == 0) continue;
    const int32_t cross = std::clamp(CrossTerm(span + (k - first), tail), -kCrossTermLimit, kCrossTermLimit);
    const int32_t score = (cross * 256) / e;
    if (!scored) {
      // The first audible candidate only sets the bar; the shift stays 0 unless beaten.
      bestScore = score;
      scored = true;
    } else if (score > bestScore) {
      bestScore = score;
      best = k;
    }
  }
  return best;
}
