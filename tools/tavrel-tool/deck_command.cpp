// tavrel-tool deck FILE [options] -o OUT.wav: loads the file into deck A of a
// headless engine, sets the deck up as the console's controls would, plays it
// and writes S seconds of the main output, counted from the first audio.
//
// With timed actions (--at MS ACTION [ARG], repeated) the deck is worked as a
// person would: the output is written at the pace of console time (speed it up
// with --time-scale N), and each action happens MS milliseconds after play
// starts, so pauses and scratching are heard as they happen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/audio_sink.h"
#include "platform/capture_sink.h"
#include "platform/clock.h"
#include "platform/wave_device.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kToolOutputBlocks = 16;  // the original device's queue
constexpr double kMaxSeconds = 3600;
constexpr uint32_t kTimedTailMs = 1000;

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
  return platform::WriteStereoWav(path, pcm.data(), pcm.size(), rate);
}

// One timed action on the deck.
struct Action {
  uint32_t atMs = 0;
  std::string name;
  double value = 0;
};

// The actions: name, whether a number follows, and what it does.
struct ActionKind {
  const char* name;
  bool takesValue;
  void (*apply)(Deck& deck, Track& track, double value);
};
// clang-format off
const ActionKind kActions[] = {
    {"play",         false, [](Deck& d, Track&, double) { d.SetWantPlay(true); d.Play(); }},
    {"pause",        false, [](Deck& d, Track&, double) { d.SetWantPlay(false); d.Pause(); }},
    {"seek",         true,  [](Deck& d, Track&, double v) { d.SeekTo(static_cast<int32_t>(v)); }},
    {"reverse",      false, [](Deck& d, Track&, double) { d.SetForward(!d.forward()); }},
    {"bpm",          true,  [](Deck&, Track& t, double v) { if (t.peaks()) t.peaks()->SetKnownTempo(static_cast<float>(v)); }},
    {"hotcue",       true,  [](Deck& d, Track&, double v) { d.HotCue(static_cast<int>(v) - 1); }},
    {"clear-hotcue", true,  [](Deck& d, Track&, double v) { d.ClearHotCue(static_cast<int>(v) - 1); }},
    {"loop-in",      false, [](Deck& d, Track&, double) { d.LoopIn(); }},
    {"loop-out",     false, [](Deck& d, Track&, double) { d.LoopOut(); }},
    {"reloop",       false, [](Deck& d, Track&, double) { d.Reloop(); }},
    {"autoloop",     true,  [](Deck& d, Track&, double v) { d.AutoLoop(static_cast<float>(v)); }},
    {"loop-halve",   false, [](Deck& d, Track&, double) { d.ScaleLoop(0); }},
    {"loop-double",  false, [](Deck& d, Track&, double) { d.ScaleLoop(1); }},
    {"jog-mode",     true,  [](Deck& d, Track&, double v) { d.SetJogMode(static_cast<int32_t>(v)); }},
    {"touch",        true,  [](Deck& d, Track&, double v) { d.JogTouch(v != 0); }},
    {"jog",          true,  [](Deck& d, Track&, double v) { d.Jog(static_cast<int32_t>(v)); }},
};
// clang-format on

const ActionKind* FindAction(const std::string& name) {
  for (const ActionKind& k : kActions) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Takes every "--at MS ACTION [VALUE]" out of args. Returns: false on a bad one.
bool TakeActions(std::vector<std::string>& args, std::vector<Action>* actions) {
  for (size_t i = 0; i < args.size();) {
    if (args[i] != "--at") {
      ++i;
      continue;
    }
    Action a;
    char* end = nullptr;
    if (i + 2 >= args.size()) return false;
    const double at = std::strtod(args[i + 1].c_str(), &end);
    if (*end != '\0' || !(at >= 0 && at <= kMaxSeconds * 1000)) return false;
    a.atMs = static_cast<uint32_t>(at);
    a.name = args[i + 2];
    const ActionKind* kind = FindAction(a.name);
    if (kind == nullptr) return false;
    size_t used = 3;
    if (kind->takesValue) {
      if (i + 3 >= args.size()) return false;
      a.value = std::strtod(args[i + 3].c_str(), &end);
      if (args[i + 3].empty() || *end != '\0') return false;
      used = 4;
    }
    actions->push_back(a);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + used));
  }
  std::stable_sort(actions->begin(), actions->end(), [](const Action& x, const Action& y) { return x.atMs < y.atMs; });
  return true;
}

// Applies each action at its time after now, then waits out `totalMs`.
void RunActions(Deck& deck, Track& track, const std::vector<Action>& actions, uint32_t totalMs) {
  const uint32_t start = platform::TickMs();
  auto waitUntil = [start](uint32_t ms) {
    for (uint32_t now = platform::TickMs() - start; now < ms; now = platform::TickMs() - start) {
      platform::SleepMs(std::min<uint32_t>(ms - now, 10));
    }
  };
  for (const Action& a : actions) {
    waitUntil(a.atMs);
    FindAction(a.name)->apply(deck, track, a.value);
  }
  waitUntil(totalMs);
}

// Reads the PCM of a 16-bit stereo WAV file as the file sink writes it.
bool ReadWavPcm(const std::string& path, std::vector<int16_t>* pcm) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  // Walk the chunks to "data"; its length may be unset (0 or too big) if the
  // writer stopped early, so the rest of the file is taken.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size =
        bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<uint32_t>(bytes[at + 7]) << 24;
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      pcm->resize(n);
      std::memcpy(pcm->data(), &bytes[at + 8], n * 2);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

struct DeckOptions {
  double pitch = 0, range = 6, seconds = 10, timeScale = 1;
  bool pitchGiven = false, keyLock = false, reverse = false;
  double trim = 0;
  std::vector<double> eq{0, 0, 0};
  std::vector<double> effect[4];  // 1 echo, 2 flanger, 3 filter: A, B
  std::vector<Action> actions;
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
  if (TakeOption(args, "--time-scale", &v)) o->timeScale = std::atof(v.c_str());
  if (!TakeActions(args, &o->actions)) return false;
  if (TakeOption(args, "--eq", &v) && !ParseNumbers(v, 3, &o->eq)) return false;
  const char* names[4] = {nullptr, "--echo", "--flanger", "--filter"};
  for (int i = 1; i <= 3; ++i) {
    if (TakeOption(args, names[i], &v) && !ParseNumbers(v, 2, &o->effect[i])) return false;
  }
  o->keyLock = TakeFlag(args, "--keylock");
  o->reverse = TakeFlag(args, "--reverse");
  return args.size() == 1 && o->seconds > 0 && o->seconds <= kMaxSeconds && o->timeScale >= 1 && o->timeScale <= 1000;
}

}  // namespace

int RunDeck(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  DeckOptions o;
  if (!Parse(args, &o)) {
    std::fprintf(stderr,
                 "usage: tavrel-tool deck FILE [--pitch P] [--range R] [--keylock] [--trim T] [--eq LOW,MID,HIGH]\n"
                 "       [--echo A,B] [--flanger A,B] [--filter A,B] [--reverse] [--seconds S]\n"
                 "       [--at MS ACTION [VALUE]]... [--time-scale N] -o OUT.wav\n"
                 "actions, MS after play starts: play, pause, seek MS, reverse, bpm B (the tempo loops count in),\n"
                 "  hotcue 1-3, clear-hotcue 1-3, loop-in, loop-out, reloop, autoloop BEATS, loop-halve,\n"
                 "  loop-double, jog-mode 1-3 (bend, search, scratch), touch 0|1, jog STEPS\n");
    return kToolUsage;
  }
  std::string error;
  const WideString path = DevicePathForHostFile(args[0], &error);
  if (path.Empty()) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return kToolRefused;
  }

  const size_t frames = static_cast<size_t>(o.seconds * kDeviceRate);
  const bool timed = !o.actions.empty();
  platform::CaptureSink* main = nullptr;
  if (timed) {
    auto file = platform::MakeFileSink(o.out, kDeviceRate, platform::FilePacing::ConsoleTime);
    if (file == nullptr) {
      std::fprintf(stderr, "tavrel-tool: cannot write %s\n", o.out.c_str());
      return kToolRefused;
    }
    platform::SetTimeScale(o.timeScale);
    platform::SetWaveOutput(0, platform::MakeMixerDevice(std::move(file)));
  } else {
    auto capture = std::make_unique<platform::CaptureSink>(kDeviceRate, frames);
    main = capture.get();
    platform::SetWaveOutput(0, platform::MakeMixerDevice(std::move(capture)));
  }
  platform::SetWaveOutput(1, platform::MakeMixerDevice(platform::MakeNullSink(kDeviceRate)));

  int result = kToolOk;
  {
    AudioEngine engine(nullptr, AudioEngine::kMixWithCue);
    // Not a console's responsive queue: a tool at normal priority on a busy
    // machine must not leave gaps, and its actions need no quick answer.
    engine.SetOutputBlocks(kToolOutputBlocks);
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
      if (timed) {
        deck.SetWantPlay(true);
        // The first audio reaches the file a little after Play (the outputs'
        // queues): run on a while so the seconds asked are all there.
        RunActions(deck, track, o.actions, static_cast<uint32_t>(o.seconds * 1000) + kTimedTailMs);
      } else {
        main->WaitFull(static_cast<int>(o.seconds * 1000) * 20 + 60000);
      }
    }
  }  // the engine stops the deck before the devices go
  const std::vector<int16_t> pcm = main != nullptr ? main->TakePcm() : std::vector<int16_t>();
  platform::SetWaveOutput(0, nullptr);  // a file sink closes its file here
  platform::SetWaveOutput(1, nullptr);
  if (result != kToolOk) return result;
  if (timed) {
    // The file runs from the engine's start; like a capture, the result runs
    // from the first audio, for the seconds asked.
    std::vector<int16_t> written;
    if (!ReadWavPcm(o.out, &written)) {
      std::fprintf(stderr, "tavrel-tool: cannot read back %s\n", o.out.c_str());
      return kToolRefused;
    }
    size_t first = 0;
    while (first < written.size() && written[first] == 0) ++first;
    first -= first % 2;
    std::vector<int16_t> timedPcm(written.begin() + static_cast<std::ptrdiff_t>(first), written.end());
    timedPcm.resize(2 * frames, 0);
    if (!WriteWav(o.out, timedPcm, kDeviceRate)) {
      std::fprintf(stderr, "tavrel-tool: cannot write %s\n", o.out.c_str());
      return kToolRefused;
    }
    return kToolOk;
  }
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
