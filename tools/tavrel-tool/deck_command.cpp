// tavrel-tool deck FILE [options] -o OUT.wav: loads the file into deck A of a
// headless engine, sets the deck up as the console's controls would, plays it
// and writes S seconds of the main output, counted from the first audio.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/capture_sink.h"
#include "platform/wave_device.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"

namespace {

constexpr int kDeviceRate = 44100;
constexpr double kMaxSeconds = 3600;

bool ParseNumbers(const std::string& text, size_t count, std::vector<double>* out) {
  std::stringstream in(text);
  std::string item;
  out->clear();
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0') return false;
    out->push_back(v);
  }
  return out->size() == count;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int rate) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  // clang-format off
  auto u32 = [&](uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); };
  auto u16 = [&](uint32_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
  std::fwrite("RIFF", 1, 4, f); u32(36 + data); std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16); u16(1); u16(2); u32(static_cast<uint32_t>(rate)); u32(static_cast<uint32_t>(rate) * 4); u16(4); u16(16);
  std::fwrite("data", 1, 4, f); u32(data);
  // clang-format on
  for (int16_t s : pcm) u16(static_cast<uint16_t>(s));
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

struct DeckOptions {
  double pitch = 0, range = 6, seconds = 10;
  bool pitchGiven = false, keyLock = false, reverse = false;
  double trim = 0;
  std::vector<double> eq{0, 0, 0};
  std::vector<double> effect[4];  // 1 echo, 2 flanger, 3 filter: A, B
  std::string out;
};

bool Parse(std::vector<std::string>& args, DeckOptions* o) {
  std::string v;
  if (!TakeOption(args, "-o", &o->out)) return false;
  if (TakeOption(args, "--pitch", &v)) {
    o->pitch = std::atof(v.c_str());
    o->pitchGiven = true;
  }
  if (TakeOption(args, "--range", &v)) o->range = std::atof(v.c_str());
  if (TakeOption(args, "--trim", &v)) o->trim = std::atof(v.c_str());
  if (TakeOption(args, "--seconds", &v)) o->seconds = std::atof(v.c_str());
  if (TakeOption(args, "--eq", &v) && !ParseNumbers(v, 3, &o->eq)) return false;
  const char* names[4] = {nullptr, "--echo", "--flanger", "--filter"};
  for (int i = 1; i <= 3; ++i) {
    if (TakeOption(args, names[i], &v) && !ParseNumbers(v, 2, &o->effect[i])) return false;
  }
  o->keyLock = TakeFlag(args, "--keylock");
  o->reverse = TakeFlag(args, "--reverse");
  return args.size() == 1 && o->seconds > 0 && o->seconds <= kMaxSeconds;
}

}  // namespace

int RunDeck(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  DeckOptions o;
  if (!Parse(args, &o)) {
    std::fprintf(stderr,
                 "usage: tavrel-tool deck FILE [--pitch P] [--range R] [--keylock] [--trim T] [--eq LOW,MID,HIGH]\n"
                 "       [--echo A,B] [--flanger A,B] [--filter A,B] [--reverse] [--seconds S] -o OUT.wav\n");
    return kToolUsage;
  }
  std::string error;
  const WideString path = DevicePathForHostFile(args[0], &error);
  if (path.Empty()) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolRefused;
  }

  const size_t frames = static_cast<size_t>(o.seconds * kDeviceRate);
  auto capture = std::make_unique<platform::CaptureSink>(kDeviceRate, frames);
  platform::CaptureSink* main = capture.get();
  platform::SetWaveOutput(0, platform::MakeMixerDevice(std::move(capture)));
  platform::SetWaveOutput(1, platform::MakeMixerDevice(platform::MakeNullSink(kDeviceRate)));

  int result = kToolOk;
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    if (engine.LoadDeckA(path) == 0) {
      std::fprintf(stderr, "tavrel-tool: %s is not a file type a deck plays\n", args[0].c_str());
      result = kToolRefused;
    } else if (engine.deck(0) == nullptr) {
      std::fprintf(stderr, "tavrel-tool: %s cannot be decoded\n", args[0].c_str());
      result = kToolRefused;
    } else {
      Deck& deck = *engine.deck(0);
      Track& track = *engine.track(0);
      track.WaitUntilDecoded(-1);  // the whole file, so that playback never waits for it
      deck.SetTrim(static_cast<int32_t>(o.trim));
      deck.SetEq(static_cast<int32_t>(o.eq[0]), static_cast<int32_t>(o.eq[1]), static_cast<int32_t>(o.eq[2]));
      for (int i = 1; i <= 3; ++i) {
        if (o.effect[i].empty()) continue;
        track.effects().SetParamA(i, static_cast<int>(o.effect[i][0]));
        track.effects().SetParamB(i, static_cast<int>(o.effect[i][1]));
        track.effects().SetEffectOnAt(i, true);
      }
      if (o.pitchGiven || o.keyLock) {
        deck.SetPitchEnabled(true);
        deck.SetPitchRange(static_cast<float>(o.range));
        deck.SetKeyLock(o.keyLock);  // locked at pitch 0: the key of the file stays
        deck.SetPitchSlider(static_cast<float>(o.pitch));
        deck.SetPitch(static_cast<float>(o.pitch), false);
      }
      if (o.reverse) {
        deck.SeekTo(static_cast<int32_t>(track.durationMs()) - 1);
        deck.SetForward(false);
      }
      deck.Play();
      main->WaitFull(static_cast<int>(o.seconds * 1000) * 20 + 60000);
    }
  }  // the engine stops the deck before the devices go
  const std::vector<int16_t> pcm = main->pcm();
  platform::SetWaveOutput(0, nullptr);
  platform::SetWaveOutput(1, nullptr);
  if (result != kToolOk) return result;
  if (pcm.size() < 2 * frames) {
    std::fprintf(stderr, "tavrel-tool: the deck produced only %zu of %zu frames\n", pcm.size() / 2, frames);
    return kToolRefused;
  }
  if (!WriteWav(o.out, pcm, kDeviceRate)) {
    std::fprintf(stderr, "tavrel-tool: cannot write %s\n", o.out.c_str());
    return kToolRefused;
  }
  return kToolOk;
}
