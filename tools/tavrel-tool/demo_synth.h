// The demo's music: arranged tracks of a few genres (drums, bass, chords and
// a lead) at an exact tempo, rendered offline and mastered to a steady level,
// and a cover picture for each.
//
// Every track opens and closes with bars of drums alone, long enough to
// beat-match and to cover the console's tempo analysis (8 to 29 s in), so a
// deck finds the tempo the track was written at.
//
// Units: 44.1 kHz 16-bit interleaved stereo; tempo in whole beats per minute,
// exact: every step starts on the sample nearest its exact time. Levels: the
// master aims at kTargetLufs integrated loudness (ITU-R BS.1770 gating) with
// true peaks held under the ceiling the file format leaves room for.
// Deterministic: the same track and seed give the same samples on one build
// (no clocks, no library random numbers).
// Thread: any; calls share nothing, so tracks render in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace demo {

constexpr int kSampleRate = 44100;
// 9.5 dB under the MP3 ceiling, as loud against its peaks as the tracks were
// before the encoder's room was left: the limiter keeps the kicks' punch.
constexpr double kTargetLufs = -13.0;
// What the written files' true peaks stay under (between samples too, after
// the encoder), and the master's ceilings that leave room for it: the 16-bit
// rounding and a meter's own interpolation add up to 0.3 dB, the MP3 encoder
// up to 1.5 dB (measured on the demo tracks).
constexpr double kWrittenPeakDbtp = -1.5;
constexpr double kWavCeilingDbfs = -2.0;
constexpr double kMp3CeilingDbfs = -3.5;

enum class Genre { House, Techno, Breakbeat, HipHop, Downtempo };

struct TrackPlan {
  Genre genre;
  int bpm;
};

struct RenderedTrack {
  std::vector<int16_t> pcm;  // interleaved stereo
  int bars = 0;
  int introBars = 0;        // drums alone at the start, and as many at the end
  double loudnessLufs = 0;  // measured on the final samples
  double truePeakDbfs = 0;  // between samples too
};

// Pre: plan.bpm 60...180; ceilingDbfs < 0.
RenderedTrack RenderTrack(const TrackPlan& plan, uint64_t seed, double ceilingDbfs);

// The true peak of 16-bit interleaved stereo in dB (dBTP: between the
// samples too, 4x oversampled).
double TruePeakDb(const std::vector<int16_t>& pcm);

// Integrated loudness of 16-bit interleaved stereo, in LUFS (-70 for silence).
double IntegratedLoudness(const std::vector<int16_t>& pcm);

// Simple generated art in the genre's colours: side x side pixels.
platform::Bitmap DrawCover(const TrackPlan& plan, uint64_t seed, int side);

}  // namespace demo
