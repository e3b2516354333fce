// Compressed test files made at test time by Debian's encoders (lame, ffmpeg)
// from a generated signal, reference decodes by independent decoders
// (mpg123, ffmpeg), and the alignment and signal-to-noise measurement that
// compares our decode with theirs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streams/audio_stream.h"
#include "streams/byte_stream.h"
#include "tests/external_tools.h"
#include "tests/streams/stream_files.h"

namespace streams_test {

// A folder of this test process for the generated files.
inline std::string WorkDir() {
  static const std::string dir = [] {
    std::string d = testing::TempDir() + "tavrel_mp3aac_" + std::to_string(getpid());
    std::system(("mkdir -p '" + d + "'").c_str());
    // Removed at exit; the path outlives the static string that holds it.
    static const std::string* removeAtExit = new std::string("rm -rf '" + d + "'");
    std::atexit([] { std::system(removeAtExit->c_str()); });
    return d;
  }();
  return dir;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return f.good();
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// A few seconds of music-like 16-bit PCM: gliding partials with a slow
// amplitude envelope and a little noise, so that no stretch repeats and the
// alignment search has a single best lag. Peak about -6 dBFS.
inline Bytes MusicPcm(uint16_t channels, uint32_t rate, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  Bytes pcm;
  pcm.reserve(frames * channels * 2);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint16_t c = 0; c < channels; ++c) {
      const double glide = 1.0 + 0.3 * std::sin(2 * M_PI * 0.37 * t + c);
      double v = 0.20 * std::sin(2 * M_PI * 220.0 * glide * t) + 0.12 * std::sin(2 * M_PI * 1375.0 * t * glide + c) +
                 0.06 * std::sin(2 * M_PI * 5210.0 * t);
      v *= 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t + 0.5 * c);
      noise = noise * 1664525u + 1013904223u;
      v += 0.01 * (static_cast<int32_t>(noise) / 2147483648.0);
      PutLe(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
    }
  }
  return pcm;
}

// Writes the source signal as a WAV file; Returns: its path.
inline std::string SourceWav(uint16_t channels, double seconds) {
  const std::string path = WorkDir() + "/source" + std::to_string(channels) + "_" + std::to_string(seconds) + ".wav";
  if (!WriteFile(path, PcmWav(channels, 44100, 16, MusicPcm(channels, 44100, seconds)))) return "";
  return path;
}

// Everything a stream over bytes hands out through ReadBytes(2048), as a track reads it.
// Post: *channels (when given) holds the stream's channel count.
inline Bytes DecodeBytes(streams::AudioStream& stream, const Bytes& file, uint16_t* channels = nullptr) {
  streams::MemoryStream input(file.data(), file.size());
  stream.SetInputStream(&input);
  stream.LockedStart();
  if (channels != nullptr) *channels = stream.GetChannels();
  Bytes out = stream.IsValid() ? DrainStream(stream) : Bytes{};
  stream.LockedStop();
  stream.SetInputStream(nullptr);
  return out;
}

// A file made by an encoder at test time and an independent decoder's PCM of it.
struct EncodedFile {
  Bytes bytes;
  std::vector<int16_t> reference;
  int channels = 2;
};

struct Alignment {
  long lag = 0;        // ours[i + lag] matches reference[i], in frames
  double snrDb = 0.0;  // over the overlap, ends trimmed
};

// Finds the lag in [minLag, maxLag] frames at which ours best matches a
// stretch of channel 0 of the reference (normalised correlation, so a louder
// passage does not win), then measures the signal-to-noise ratio of ours
// against the reference over everything both hold, minus `trim` frames at each end.
inline Alignment Align(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, long minLag,
                       long maxLag, long trim = 4096) {
  Alignment best;
  const long oursFrames = static_cast<long>(ours.size()) / channels;
  const long refFrames = static_cast<long>(ref.size()) / channels;
  const long start = trim + std::max(0L, -minLag), window = 8192;
  if (refFrames < start + window) return best;
  // Every lag scored on every 4th frame of the stretch, then the best few
  // lags around the winner on every frame: the search stays quick in
  // unoptimised sanitizer builds.
  auto score = [&](long lag, long step) {
    double sum = 0, energy = 1e-9;
    for (long i = start; i < start + window; i += step) {
      const double o = ours[(i + lag) * channels];
      sum += o * ref[i * channels];
      energy += o * o;
    }
    return sum / std::sqrt(energy);
  };
  auto usable = [&](long lag) { return start + lag >= 0 && start + lag + window <= oursFrames; };
  double bestScore = -1e300;
  for (long lag = minLag; lag <= maxLag; ++lag) {
    if (!usable(lag)) continue;
    const double s = score(lag, 4);
    if (s > bestScore) {
      bestScore = s;
      best.lag = lag;
    }
  }
  const long coarse = best.lag;
  bestScore = -1e300;
  for (long lag = std::max(minLag, coarse - 4); lag <= std::min(maxLag, coarse + 4); ++lag) {
    if (!usable(lag)) continue;
    const double s = score(lag, 1);
    if (s > bestScore) {
      bestScore = s;
      best.lag = lag;
    }
  }
  double signal = 0, noise = 0;
  const long from = std::max(trim, trim - best.lag);
  const long to = std::min(refFrames, oursFrames - best.lag) - trim;
  for (long i = from; i < to; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double r = ref[i * channels + c];
      const double d = ours[(i + best.lag) * channels + c] - r;
      signal += r * r;
      noise += d * d;
    }
  }
  best.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
  return best;
}

}  // namespace streams_test
