// GraphicEq: the deck's 15-band graphic equaliser with a pre-amplifier.
//
// Each band is a band-pass biquad one third of an octave wide; the output is
// the sum of the bands, each times its gain, plus a quarter of the
// pre-amplified input (the dry path, left out while `noDry` is set). A band
// gain of 0 dB therefore adds nothing; boosts add and cuts subtract a band
// from the dry quarter. Integer Q14 arithmetic per sample; gains are converted
// only when a setting changes.
//
// Thread: Process on the deck's playback thread; SetGain and SetNoDry from any
// thread. The settings are guarded by the equaliser's own lock, which Process
// holds only to copy them; the filtering itself runs unlocked.
#pragma once

#include <cstdint>

#include "platform/sync.h"

// One band's coefficients, each the real value x 16384, truncated.
struct EqBandCoefficients {
  int32_t beta;
  int32_t alpha;
  int32_t gamma;
};

class GraphicEq {
 public:
  static constexpr int kBandCount = 15;
  static constexpr int kMaxGainBands = 31;  // gain slots; a band above 30 is the pre-amplifier
  // Centre frequencies in Hz, spaced for the deck's three tone knobs.
  static constexpr double kBandHz[kBandCount] = {80,   100,  125,  160,  310,  500,   800,  1000,
                                                 1600, 2500, 4000, 5000, 8000, 10000, 16000};

  // Pre: 1 <= bandCount <= kBandCount (clamped).
  explicit GraphicEq(int bandCount = kBandCount);
  GraphicEq(const GraphicEq&) = delete;
  GraphicEq& operator=(const GraphicEq&) = delete;

  // band 0..30 sets that band's gain; any larger band sets the pre-amplifier.
  // channel 0 or 1; other channels are ignored.
  void SetGain(float dB, uint32_t band, int channel);
  void SetNoDry(bool noDry);

  // Filters `bytes` of 16-bit PCM in place (whole frames; a trailing partial
  // frame is left as it is). A rate other than the last one selects its table
  // and clears the filter history. Pre: channels is 1 or 2 (else nothing happens).
  void Process(uint8_t* samples, uint32_t bytes, int rate, int channels);

  int32_t BandGainQ14(int band, int channel) const;
  int32_t PreampQ14(int channel) const;

  // Conversions from dB to the Q14 values the filter multiplies by.
  static int32_t BandGainFromDb(float dB);
  static int32_t PreampFromDb(float dB);
  // The coefficient table for a sample rate: 48000 has its own, any other rate
  // uses the 44100 table. Returns kBandCount entries, computed once.
  static const EqBandCoefficients* TableFor(int rate);

 private:
  // Filter memory of one channel. Every band sees the same input, so the
  // input history is shared; the outputs and rounding residues are per band.
  struct History {
    int32_t x1, x2;               // pre-amplified input, one and two samples back
    int32_t y1[kBandCount];       // band outputs, one sample back
    int32_t y2[kBandCount];       // two samples back
    int32_t residue[kBandCount];  // bits the last >> 14 dropped, carried into the next sample
  };
  static constexpr uint32_t kChunkFrames = 512;  // one 2048-byte stereo block of working space
  // What the setters change and Process copies once per call.
  struct Settings {
    int32_t gain[kMaxGainBands][2] = {};
    int32_t preamp[2] = {};
    bool noDry = false;
  };
  void ClearHistory();
  struct BandState;
  template <int C>
  void ProcessChunk(uint8_t* samples, uint32_t frames);

  mutable platform::RecursiveLock lock_;  // guards settings_
  Settings settings_;
  // The rest belongs to Process.
  Settings active_;
  History history_[2] = {};
  const EqBandCoefficients* table_;
  int rate_ = 44100;
  int bandCount_;
};
