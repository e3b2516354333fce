// How many times faster than real time the WAV stream hands out PCM and
// decodes ADPCM, read the way a deck's decoder thread reads (ReadBytes of 2048
// bytes until the end). Counter "x_realtime" = seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "streams/byte_stream.h"
#include "streams/wav_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRate = 44100;
constexpr int kSeconds = 30;

void PutLe(Bytes& b, uint32_t v, int bytes) {
  // Least significant byte first, as RIFF stores its numbers: 44100 (0xAC44) in 4 bytes becomes 44
  // AC 00 00. Bits above the requested width are dropped.
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// The fmt contents go into a buffer of their own because their size has to be written ahead of
// them. For ADPCM, `extra` must begin with its own two-byte length; PCM passes nothing. No pad
// byte is added, so `extra` and `data` must have even sizes, as they do for every caller here.
Bytes Wav(uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits, const Bytes& extra, const Bytes& data) {
  Bytes fmt;
  PutLe(fmt, tag, 2);
  PutLe(fmt, channels, 2);
  PutLe(fmt, kRate, 4);
  PutLe(fmt, kRate * align, 4);
  PutLe(fmt, align, 2);
  PutLe(fmt, bits, 2);
  fmt.insert(fmt.end(), extra.begin(), extra.end());
  Bytes b;
  PutId(b, "RIFF");
  // The RIFF size leaves out its own 8-byte header. For the PCM file it is 4 + 8 + 16 + 8 +
  // 5292000 = 5292036, while the file is 5292044 bytes long.
  PutLe(b, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  PutLe(b, static_cast<uint32_t>(fmt.size()), 4);
  b.insert(b.end(), fmt.begin(), fmt.end());
  PutId(b, "data");
  PutLe(b, static_cast<uint32_t>(data.size()), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Random codes are valid ADPCM: every nibble decodes, so noise exercises the
// decoder fully. Block headers get sane predictors and step sizes.
Bytes AdpcmData(size_t blocks, uint32_t blockBytes, uint32_t headerBytes, uint8_t firstHeaderByte) {
  // The fixed seed gives every run the same noise, so results can be compared.
  std::mt19937 random(3);
  Bytes data(blocks * blockBytes);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t k = 0; k < blocks; ++k) {
    uint8_t* h = &data[k * blockBytes];
    std::memset(h, 0, headerBytes);
    h[0] = firstHeaderByte;
    h[2] = 40;  // IMA: step index; MS: low byte of the delta
  }
  return data;
}

// `audioSeconds` must be the playing time of `file`: the rate is computed from it, not from the
// bytes that come out.
void ReadAll(benchmark::State& state, const Bytes& file, double audioSeconds) {
  uint8_t block[2048];
  for (auto _ : state) {
    // Each pass reads from the beginning through a new stream, so its construction and start are
    // timed too. The input is declared first and therefore outlives the stream that was given its
    // address.
    streams::MemoryStream input(file.data(), file.size());
    auto stream = std::make_unique<streams::WavStream>();
    stream->SetInputStream(&input);
    stream->LockedStart();
    bool end = false;
    uint64_t total = 0;
    while (!end) total += stream->ReadBytes(block, sizeof block, end);
    benchmark::DoNotOptimize(total);
  }
  // The library multiplies this by the iterations and divides by the elapsed time: 30 s of audio
  // in 10 ms per pass shows as 3000.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PcmHandOut(benchmark::State& state) {
  const Bytes data(size_t{kRate} * 4 * kSeconds, 0x11);
  ReadAll(state, Wav(1, 2, 4, 16, {}, data), kSeconds);
}

void BM_ImaDecode(benchmark::State& state) {
  const uint16_t channels = static_cast<uint16_t>(state.range(0));
  const uint32_t blockBytes = 1024u * channels;
  // The block header holds one sample per channel and each later byte two. Mono gives 1 + 2 * 1020
  // = 2041 frames; stereo shares its 2040 bytes between two channels and gives 2041 as well.
  const uint32_t frames = channels == 1 ? 1 + 2 * (blockBytes - 4) : 1 + (blockBytes - 8);
  // Rounded down to whole blocks: 1323000 / 2041 = 648. The playing time passed on is therefore
  // blocks * frames / kRate, slightly under 30 s.
  const size_t blocks = size_t{kRate} * kSeconds / frames;
  Bytes extra;
  PutLe(extra, 2, 2);
  PutLe(extra, frames, 2);
  ReadAll(
      state,
      Wav(0x11, channels, static_cast<uint16_t>(blockBytes), 4, extra, AdpcmData(blocks, blockBytes, 4u * channels, 0)),
      static_cast<double>(blocks * frames) / kRate);
}

void BM_MsDecode(benchmark::State& state) {
  const uint16_t channels = static_cast<uint16_t>(state.range(0));
  const uint32_t blockBytes = 1024u * channels;
  // Here the 7 header bytes per channel hold two samples: 2 + 1017 * 2 = 2036 frames for mono, and
  // 2 + 2034 * 2 / 2 = 2036 for stereo.
  const uint32_t frames = 2 + (blockBytes - 7u * channels) * 2 / channels;
  const size_t blocks = size_t{kRate} * kSeconds / frames;
  Bytes extra;
  // Length of what follows: 2 bytes of frames per block, 2 of pair count and 7 * 4 of coefficients
  // make 32.
  PutLe(extra, 32, 2);
  PutLe(extra, frames, 2);
  PutLe(extra, 7, 2);
  const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (const auto& pair : coefs) {
    PutLe(extra, static_cast<uint16_t>(pair[0]), 2);
    PutLe(extra, static_cast<uint16_t>(pair[1]), 2);
  }
  ReadAll(
      state,
      Wav(2, channels, static_cast<uint16_t>(blockBytes), 4, extra, AdpcmData(blocks, blockBytes, 7u * channels, 1)),
      static_cast<double>(blocks * frames) / kRate);
}

// The floor under any hand-out: copying the same bytes with memcpy in 2048-byte pieces.
void BM_MemcpyReference(benchmark::State& state) {
  const Bytes data(size_t{kRate} * 4 * kSeconds, 0x11);
  uint8_t block[2048];
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += sizeof block) {
      // 5292000 is not a multiple of 2048, so the last of the 2584 pieces is only 2016 bytes.
      std::memcpy(block, data.data() + at, std::min(sizeof block, data.size() - at));
      benchmark::ClobberMemory();
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PcmHandOut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImaDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MsDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
