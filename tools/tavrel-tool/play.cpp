// tavrel-tool play: one 16-bit PCM WAV file through one WaveOut (a deck's ring
// of 16 x 2048 bytes) on device 0, rendered into a WAV file as fast as it is
// fed, so the output path can be heard and measured.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/wave_out.h"
#include "platform/wave_device.h"
#include "tools/tavrel-tool/subcommands.h"

namespace {

constexpr int32_t kBufferCount = 16;
constexpr uint32_t kBufferBytes = 2048;
// The tool reads the whole file; anything larger is refused rather than
// trusted (about 50 minutes of 44.1 kHz stereo).
constexpr long kMaxFileBytes = 512L << 20;

struct PcmFile {
  WaveFormat format;
  std::vector<uint8_t> data;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a RIFF/WAVE file of 16-bit PCM, mono or stereo.
// Returns: empty on success, else why the file was refused.
std::string ReadPcmWav(const std::string& path, PcmFile* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::strerror(errno);
  std::vector<uint8_t> bytes;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0 || size > kMaxFileBytes) {
    std::fclose(f);
    return "file too large";
  }
  bytes.resize(static_cast<size_t>(size));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != bytes.size()) return "read error";
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return "not a RIFF/WAVE file";
  }
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint8_t* chunk = bytes.data() + at;
    const size_t body = at + 8;
    // Sizes past the end of the file are cut to what the file holds.
    const size_t length = std::min<size_t>(Le32(chunk + 4), bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16) return "short format chunk";
      const uint8_t* p = bytes.data() + body;
      out->format = MakePcmFormat(Le16(p + 2), Le32(p + 4), Le16(p + 14));
      out->format.formatTag = Le16(p);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return "data before format";
      const WaveFormat& fm = out->format;
      if (fm.formatTag != 1 || fm.bitsPerSample != 16) return "only 16-bit PCM is played";
      if (fm.channels < 1 || fm.channels > 2) return "only mono or stereo is played";
      if (fm.samplesPerSec < 4000 || fm.samplesPerSec > 192000) return "sample rate out of range";
      out->data.assign(bytes.begin() + static_cast<long>(body), bytes.begin() + static_cast<long>(body + length));
      out->data.resize(out->data.size() - out->data.size() % fm.blockAlign);
      return {};
    }
    at = body + length + (length & 1);  // chunks are padded to even sizes
  }
  return "no data chunk";
}

bool ParseNumber(const std::string& text, double lo, double hi, double* value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *value = v;
  return true;
}

}  // namespace

int RunPlay(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string rateText = "1", volumeText = "1", deviceRateText = "44100", output;
  TakeOption(args, "--rate", &rateText);
  TakeOption(args, "--volume", &volumeText);
  TakeOption(args, "--device-rate", &deviceRateText);
  if (!TakeOption(args, "-o", &output)) TakeOption(args, "--output", &output);
  double rate, volume, deviceRate;
  if (args.size() != 1 || output.empty() || !ParseNumber(rateText, 0.01, 16, &rate) ||
      !ParseNumber(volumeText, 0, 1, &volume) || !ParseNumber(deviceRateText, 8000, 192000, &deviceRate)) {
    std::fprintf(stderr,
                 "usage: tavrel-tool play FILE.wav [--rate 0.01-16] [--volume 0-1] [--device-rate HZ] -o OUT.wav\n");
    return kToolUsage;
  }
  PcmFile in;
  if (const std::string why = ReadPcmWav(args[0], &in); !why.empty()) {
    std::fprintf(stderr, "tavrel-tool play: %s: %s\n", args[0].c_str(), why.c_str());
    return kToolRefused;
  }
  auto device = platform::MakeMixerDevice(
      platform::MakeFileSink(output, static_cast<int>(deviceRate), platform::FilePacing::Offline));
  if (device == nullptr) {
    std::fprintf(stderr, "tavrel-tool play: cannot create %s\n", output.c_str());
    return kToolRefused;
  }
  platform::SetWaveOutput(0, device);
  device.reset();
  {
    WaveOut out;
    if (!out.Open(0, in.format, kBufferCount, kBufferBytes)) {
      std::fprintf(stderr, "tavrel-tool play: the device refused the file's format\n");
      platform::SetWaveOutput(0, nullptr);
      return kToolRefused;
    }
    const auto level = static_cast<uint32_t>(volume * 0xFFFF + 0.5);
    out.SetVolume(level << 16 | level);
    out.SetPlaybackRate(static_cast<float>(rate));
    out.Restart();
    out.Write(in.data.data(), static_cast<uint32_t>(in.data.size()));
    // A ring's worth of silence behind the file: once it has been taken,
    // every buffer of the file has been mixed. The output ends with it.
    const std::vector<uint8_t> silence(kBufferBytes * (kBufferCount + 2));
    out.Write(silence.data(), static_cast<uint32_t>(silence.size()));
    out.Close();
  }
  platform::SetWaveOutput(0, nullptr);  // the last owner: the file is closed
  std::printf("played %zu frames of %u Hz x %u channels at rate %g, volume %g, to %s\n",
              in.data.size() / in.format.blockAlign, in.format.samplesPerSec, in.format.channels, rate, volume,
              output.c_str());
  return kToolOk;
}
