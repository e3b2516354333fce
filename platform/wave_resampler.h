// Band-limited resampling of one stereo stream for the wave mixer.
//
// A Kaiser-windowed sinc interpolator (64 taps at unit step, stopband about
// -86 dB, flat to 0.82 of the source Nyquist) with a polyphase table for steps
// up to 1 and a kernel widened by the step above it, so that what lies above
// the output's Nyquist frequency is filtered out instead of folding back. The step may change every period; it is
// ramped across the period, so a rate change moves the play position smoothly
// and makes no click by itself. At step 1.0 on a whole-frame position the
// input is copied, unchanged: a stream at its native rate plays bit-exact.
//
// Units: step = source frames per output frame. Samples are floats on the
// 16-bit scale (-32768 ... 32767).
// Thread: one instance belongs to one stream and is used by the mixer thread
// (or under the device lock); Render allocates nothing and never waits.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Where the resampler pulls its input from (the stream's queue).
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Copies up to maxFrames frames into the two channel arrays.
  // Returns: frames copied; fewer (or 0) when the queue ran dry.
  virtual int Pull(float* left, float* right, int maxFrames) = 0;
};

class WaveResampler {
 public:
  static constexpr int kHalfTaps = 32;           // taps each side at unit step
  static constexpr double kMaxScale = 16.0;      // kernel widening cap (rate 16 at native rate)
  static constexpr double kMinStep = 1.0 / 512;  // slower steps are played at this one
  static constexpr double kMaxStep = 64.0;       // rate 16 of a 176.4 kHz source on 44.1 kHz

  WaveResampler();
  ~WaveResampler();
  WaveResampler(const WaveResampler&) = delete;
  WaveResampler& operator=(const WaveResampler&) = delete;

  // Forgets history and position: the next frame pulled is played first.
  void Reset();

  // Renders up to `frames` output frames into left/right (overwriting), the
  // step moving linearly from the last period's step to `step`.
  // Returns: frames rendered; fewer when the source ran dry (the rest of the
  // period stays unwritten and the position waits for more input).
  int Render(float* left, float* right, int frames, double step, FrameSource& source);

  // The fractional part of the play position (0 on whole frames).
  double Phase() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
