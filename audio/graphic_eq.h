// GraphicEq: the deck's 15-band graphic equaliser with a pre-amplifier.
//
// Each band is a band-pass biquad one third of an octave wide; the output is
// the sum of the bands, each times its gain, plus a quarter of the
// pre-amplified input (the dry path). A band gain of 0 dB therefore adds
// nothing; boosts add and cuts subtract a band from the dry quarter. Integer
// Q14 arithmetic per sample; gains are converted only when a setting changes.
//
// The track's filter effect borrows the bands: while it is on, the dry path is
// left out and only its one band sounds, at its gain; the tone gains stay as
// they were set and sound again once it is off.
//
// A flat equaliser (every band gain 0) plays the dry path alone while the
// band filters keep running, so their memory is what it would have been when
// a band is raised again. The filters run in 64-bit vector lanes, two bands of
// both channels at once, where the processor has AVX2; the portable form gives
// the same integer results.
//
// Thread: Process on the deck's playback thread; the setters from any thread.
// Every setting is an atomic word that Process copies once per call, so
// neither side ever waits for the other.
#pragma once

#include <atomic>
#include <cstdint>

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

  // How the band filters run: Best takes the vector form where the processor
  // has it (stereo only); Portable always runs band by band in plain integers.
  enum class Form { Best, Portable };

  // Pre: 1 <= bandCount <= kBandCount (clamped).
  explicit GraphicEq(int bandCount = kBandCount, Form form = Form::Best);
  GraphicEq(const GraphicEq&) = delete;
  GraphicEq& operator=(const GraphicEq&) = delete;

  // band 0..30 sets that band's gain; any larger band sets the pre-amplifier.
  // channel 0 or 1; other channels are ignored.
  void SetGain(float dB, uint32_t band, int channel);
  // The filter effect: on or off, and the one band it lets through (a band
  // outside 0..kBandCount-1 lets none through) with its gain.
  void SetFilterOn(bool on) { filterOn_.store(on, std::memory_order_relaxed); }
  void SetFilterBand(int band, float dB);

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
  // Returns: the vector form can run on this processor.
  static bool HaveVectorForm();

 private:
  // Bands padded to whole pairs: a vector holds two bands of both channels.
  static constexpr int kPairCount = (kBandCount + 1) / 2;
  static constexpr int kLaneBands = 2 * kPairCount;
  // Filter memory, band-major then channel. Every band sees the same input,
  // so the input history is shared; the outputs and rounding residues are per
  // band. A padding band has zero coefficients and stays zero.
  struct History {
    int32_t x1[2], x2[2];            // pre-amplified input, one and two samples back
    int32_t y1[kLaneBands][2];       // band outputs, one sample back
    int32_t y2[kLaneBands][2];       // two samples back
    int32_t residue[kLaneBands][2];  // bits the last >> 14 dropped, carried into the next sample
  };
  static constexpr uint32_t kChunkFrames = 512;  // one 2048-byte stereo block of working space
  // What Process filters a call with, copied from the setters' words.
  struct Settings {
    int32_t gain[kLaneBands][2] = {};  // padding bands 0
    int32_t preamp[2] = {};
    bool noDry = false;
    bool flat = true;  // every band gain 0: the bands add nothing
  };
  void ClearHistory();
  void TakeSettings();
  void SelectTable(int rate);
  template <int C, bool kFlat>
  void FilterPortable(const int32_t* p, int64_t* out, uint32_t frames);
  template <int C>
  void ProcessChunk(uint8_t* samples, uint32_t frames);

  // The setters' words.
  std::atomic<int32_t> gain_[kMaxGainBands][2] = {};
  std::atomic<int32_t> preamp_[2] = {};
  std::atomic<bool> filterOn_{false};
  std::atomic<int32_t> filterBand_{-1};
  std::atomic<int32_t> filterGain_{0};
  // The rest belongs to Process.
  Settings active_;
  History history_ = {};
  EqBandCoefficients coefficients_[kLaneBands] = {};  // of the current table; padding bands 0
  int rate_ = 44100;
  int bandCount_;
  bool vector_;               // the AVX2 form runs stereo chunks
  const int32_t silentBand_;  // a band at 0 dB: adds nothing
};
