// One-pole "kill" filters behind the deck's three kill switches: a low-pass
// removes the highs, a high-pass the lows, and a low-pass plus a high-pass
// summed leave a hole where the mids were.
//
// Coefficients are Q14, truncated, from e = exp(-2*pi*f / sampleRate); each
// filter keeps its state per channel (0 = left, 1 = right). Results are
// clamped to +-32767 and the clamped value is what the next sample feeds back.
//
// Thread: not locked; only the deck processor's Process runs and clears them.
#pragma once

#include <cstdint>

class KillLowPass {
 public:
  KillLowPass(double cutoffHz, int sampleRate);
  void Clear() { y1_[0] = y1_[1] = 0; }
  // Pre: 0 <= channel <= 1.
  int32_t Step(int32_t x, int channel) {
    int32_t y = (x * a_ + y1_[channel] * b_) >> 14;
    y = y > 32767 ? 32767 : (y < -32767 ? -32767 : y);
    y1_[channel] = y;
    return y;
  }
  int32_t a() const { return a_; }
  int32_t b() const { return b_; }

 private:
  int32_t a_, b_;
  int32_t y1_[2] = {};
};

class KillHighPass {
 public:
  KillHighPass(double cutoffHz, int sampleRate);
  void Clear() { x1_[0] = x1_[1] = y1_[0] = y1_[1] = 0; }
  // Pre: 0 <= channel <= 1.
  int32_t Step(int32_t x, int channel) {
    int32_t y = (x * h0_ + x1_[channel] * h1_ + y1_[channel] * h2_) >> 14;
    y = y > 32767 ? 32767 : (y < -32767 ? -32767 : y);
    x1_[channel] = x;
    y1_[channel] = y;
    return y;
  }
  int32_t h0() const { return h0_; }
  int32_t h1() const { return h1_; }
  int32_t h2() const { return h2_; }

 private:
  int32_t h0_, h1_, h2_;
  int32_t x1_[2] = {};
  int32_t y1_[2] = {};
};
