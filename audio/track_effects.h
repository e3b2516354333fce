// TrackEffects: the three effects a track carries — 1 echo, 2 flanger,
// 3 filter — with their on flags and their two parameters A and B (0..64,
// 32 = centre), one of them selected for the console's two effect knobs.
//
// The filter is the deck's equaliser with one band let through: its switch,
// band and gain go to the deck's processor as they change. On a forward read
// the track applies the echo (taps read from the decoded track itself, so
// there is no feedback and no delay line), then the flanger. Backward reads
// are left alone.
//
// Thread: setters and getters on the UI thread; ApplyForward on the deck's
// playback thread. Each setting is one atomic word; no lock is taken here.
// Start and Free allocate (flanger) and must not overlap ApplyForward.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/flanger.h"

class DeckProcessor;

class TrackEffects {
 public:
  static constexpr int kEcho = 1, kFlanger = 2, kFilter = 3;
  static constexpr int kParamMax = 64, kParamCentre = 32;

  TrackEffects() = default;
  TrackEffects(const TrackEffects&) = delete;
  TrackEffects& operator=(const TrackEffects&) = delete;

  // Builds the flanger for the track's format (Init at 1 Hz, then Start).
  // Returns: false when the flanger refuses the format (it then passes audio through).
  bool Start(int sampleRate, int channels);
  void Free(int channels);
  // The owning deck's processor, used by the filter; null while there is none.
  void SetProcessor(DeckProcessor* processor);

  void SetSelectedEffect(int i);  // 1..3; anything else is ignored
  void SelectNextEffect();        // 1 -> 2 -> 3 -> 1
  int SelectedEffect() const { return selected_.load(std::memory_order_relaxed); }

  void SetEffectOnAt(int i, bool on);  // i = 3 also switches the equaliser's dry path
  void SetParamA(int i, int v);        // clamped 0..64; i = 2 also sets the flanger's amount
  void SetParamB(int i, int v);        // clamped 0..64; i = 2 also sets the flanger's depth
  void SetEffectOn(bool on) { SetEffectOnAt(SelectedEffect(), on); }
  void SetEffectParamA(int v) { SetParamA(SelectedEffect(), v); }
  void SetEffectParamB(int v) { SetParamB(SelectedEffect(), v); }
  // Returns: the stored value, 0 for an effect other than 1..3.
  bool IsEffectOn(int i) const;
  int ParamA(int i) const;
  int ParamB(int i) const;
  bool EffectOn() const { return IsEffectOn(SelectedEffect()); }
  int EffectParamA() const { return ParamA(SelectedEffect()); }
  int EffectParamB() const { return ParamB(SelectedEffect()); }

  // One sweep per beat: the console passes bpm / 60.
  void SetFlangerSpeed(double hz, int sampleRate) { flanger_.SetSpeed(hz, sampleRate); }

  // Applies the effects that are on to `block`, a copy of `bytes` bytes of the
  // track taken at `positionBytes` of `trackPcm`. The flanger writes into
  // `effectBuffer` (same size). Returns: the buffer holding the result.
  const uint8_t* ApplyForward(const uint8_t* trackPcm, uint32_t positionBytes, uint8_t* block, uint8_t* effectBuffer,
                              uint32_t bytes, int channels);

  void ApplyEcho(const uint8_t* trackPcm, uint32_t positionBytes, uint8_t* block, uint32_t bytes) const;

  // Filter band 0..14 for parameter B, and its gain in dB for parameter A.
  static int FilterBandFor(int filterBand);
  static float FilterGainDbFor(int filterGain);
  // Echo spacing unit d (24..40) for parameter B: taps lie d x 2048 bytes apart.
  static int EchoUnitFor(int echoDelay);

  const Flanger& flanger() const { return flanger_; }

 private:
  // Gives the processor the filter's switch, band and gain.
  void PushFilter() const;

  std::atomic<int> selected_{kEcho};
  std::atomic<bool> echoOn_{false}, flangerOn_{false}, filterOn_{false};
  std::atomic<int> echoMix_{kParamCentre}, flangerAmount_{kParamCentre}, echoDelay_{kParamCentre},
      flangerB_{kParamCentre}, filterGain_{kParamCentre}, filterBand_{kParamCentre};
  std::atomic<DeckProcessor*> processor_{nullptr};
  Flanger flanger_;
};
