// Decode speed of the MP3 and AAC streams, read the way a deck's decoder
// thread reads (ReadBytes of 2048 bytes until the end), against a bare
// libmad / FAAD2 decode loop over the same file in the same iteration.
// Counters: "ratio" = our time / the bare loop's time (target <= 1.10);
// "x_realtime" and "bare_x_realtime" = seconds of audio per CPU second.
// The files are made by lame and ffmpeg when the benchmark starts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/streams/bare_decoders.h"
#include "streams/aac_stream.h"
#include "streams/byte_stream.h"
#include "streams/mp3_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CPU time of this thread: the two decoders are compared on a machine that
// other work shares, where wall time would also count the waits.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

constexpr int kSeconds = 20;
constexpr uint32_t kRate = 44100;

// Encodes a generated stereo signal; Returns: the file's bytes, empty when the encoder is missing.
// The command line is: before 'source.wav' after 'out.extension'.
Bytes Encode(const std::string& extension, const std::string& before, const std::string& after) {
  const std::string dir = "/tmp/tavrel_mp3aac_bench_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string wav = dir + "/source.wav", out = dir + "/out." + extension;
  {
    std::ofstream f(wav, std::ios::binary);
    const uint32_t frames = kRate * kSeconds, dataBytes = frames * 4;
    auto put = [&](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
    };
    f.write("RIFF", 4), put(36 + dataBytes, 4), f.write("WAVEfmt ", 8), put(16, 4), put(1, 2), put(2, 2);
    put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2), f.write("data", 4), put(dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double v =
          0.3 * std::sin(2 * M_PI * 220 * t * (1 + 0.2 * std::sin(t))) + 0.1 * std::sin(2 * M_PI * 3300 * t);
      put(static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
      put(static_cast<uint16_t>(static_cast<int16_t>(-v * 32767)), 2);
    }
  }
  const std::string full = before + " '" + wav + "' " + after + " '" + out + "' >/dev/null 2>&1";
  Bytes bytes;
  if (std::system(full.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::system(("rm -rf " + dir).c_str());
  return bytes;
}

const Bytes& Mp3File() {
  static const Bytes file = Encode("mp3", "lame --quiet -b 128", "");
  return file;
}
const Bytes& AacFile() {
  static const Bytes file = Encode("aac", "ffmpeg -v error -y -i", "-c:a aac -b:a 128k");
  return file;
}

uint64_t ReadAllThroughStream(streams::AudioStream& stream, const Bytes& file) {
  streams::MemoryStream input(file.data(), file.size());
  stream.SetInputStream(&input);
  stream.LockedStart();
  uint8_t block[2048];
  bool end = false;
  uint64_t total = 0;
  while (!end) total += stream.ReadBytes(block, sizeof block, end);
  stream.LockedStop();
  stream.SetInputStream(nullptr);
  return total;
}

uint64_t BareLibmad(const Bytes& file) {
  return bare::DecodeMp3(file, [](const int16_t* pcm, size_t) { benchmark::DoNotOptimize(pcm); });
}

uint64_t BareFaad(const Bytes& file) {
  return bare::DecodeAac(file, [](const int16_t* pcm, size_t) { benchmark::DoNotOptimize(pcm); });
}

template <typename Stream>
void Compare(benchmark::State& state, const Bytes& file, uint64_t (*bare)(const Bytes&)) {
  if (file.empty()) {
    state.SkipWithError("encoder missing: run scripts/install-deps");
    return;
  }
  double oursSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    Stream stream;
    const double t0 = ThreadSeconds();
    benchmark::DoNotOptimize(ReadAllThroughStream(stream, file));
    const double t1 = ThreadSeconds();
    benchmark::DoNotOptimize(bare(file));
    const double t2 = ThreadSeconds();
    oursSeconds += t1 - t0;
    bareSeconds += t2 - t1;
  }
  const double audio = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
  state.counters["ratio"] = oursSeconds / bareSeconds;
  state.counters["x_realtime"] = audio / oursSeconds;
  state.counters["bare_x_realtime"] = audio / bareSeconds;
}

void BM_Mp3StreamVsLibmad(benchmark::State& state) { Compare<streams::Mp3Stream>(state, Mp3File(), BareLibmad); }
void BM_AacStreamVsFaad(benchmark::State& state) { Compare<streams::AacStream>(state, AacFile(), BareFaad); }

}  // namespace

BENCHMARK(BM_Mp3StreamVsLibmad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AacStreamVsFaad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
