// tavrel-tool demo-root DIR [--seed N] [--json]
// Writes a device root for trying the console without music of one's own:
//   DIR/NandFlash/                    empty; the console keeps its samples and settings there
//   DIR/Storage Card/Demo Set/        generated tracks, MP3 (tagged, with a cover) and one WAV
//   DIR/Storage Card/Demo Set.m3u     the tracks in order, lines relative to "\Storage Card\"
// The same seed gives the same files. MP3 files are encoded by Debian's lame.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/files.h"
#include "platform/picture.h"
#include "tools/tavrel-tool/child_process.h"
#include "tools/tavrel-tool/demo_synth.h"
#include "tools/tavrel-tool/stream_open.h"
#include "tools/tavrel-tool/subcommands.h"

namespace fs = std::filesystem;

namespace {

struct DemoTrack {
  demo::TrackPlan plan;
  const char* genre;  // as shown and tagged
  const char* title;
  const char* artist;
  bool wav;  // written as WAV; the others as MP3
};

// Tempi the console's analysis reports exactly: it measures whole periods of
// 5.8 ms and rounds the tempo to whole beats per minute, so a tempo is chosen
// whose period lies close to a whole number of them.
// clang-format off
const DemoTrack kTracks[] = {
    {{demo::Genre::House, 126},     "House",     "Lantern Lights",   "Nightline Sound System", false},
    {{demo::Genre::Techno, 129},    "Techno",    "Iron Meridian",    "Kessa Voll",             false},
    {{demo::Genre::Breakbeat, 136}, "Breakbeat", "Breakwater",       "Ortolan",                false},
    {{demo::Genre::HipHop, 94},     "Hip-Hop",   "Brick and Velvet", "Mira Quell",             false},
    {{demo::Genre::Downtempo, 110}, "Downtempo", "Slow Tide",        "Dunmore Tapes",          true},
};
// clang-format on
constexpr int kTrackCount = static_cast<int>(std::size(kTracks));

constexpr char kFlashFolder[] = "NandFlash";
constexpr char kStorageFolder[] = "Storage Card";
constexpr char kSetFolder[] = "Demo Set";
constexpr char kPlaylistFile[] = "Demo Set.m3u";
constexpr char kAlbum[] = "Tavrel Demo Set";
constexpr int kCoverSide = 300;
constexpr const char* kLameQuality = "2";  // VBR -V 2: about 190 kbit/s, with a Xing header for the exact length

std::string FileName(const DemoTrack& t) {
  return std::string(t.genre) + " " + std::to_string(t.plan.bpm) + " - " + t.title + (t.wav ? ".wav" : ".mp3");
}

// Returns: false with *error set.
bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  const std::array<uint8_t, 44> header = platform::StereoWavHeader(demo::kSampleRate, dataBytes);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.reserve(header.size() + dataBytes);
  for (int16_t s : pcm) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

// Runs a program to its end. Returns: false with *error set (and its output).
bool RunToEnd(const std::vector<std::string>& argv, std::string* error) {
  ChildProcess child;
  if (!child.Start(argv, error)) return false;
  std::string said;
  while (child.OutputFd() >= 0) {
    for (const std::string& line : child.ReadLines()) said += line + "\n";
    if (child.OutputFd() >= 0) usleep(2000);
  }
  child.WaitExit(-1);
  if (child.ExitCode() == 0) return true;
  *error = argv[0] + " " + child.Outcome() + (said.empty() ? "" : ":\n" + said);
  return false;
}

struct Written {
  std::string relative;  // from the root
  demo::RenderedTrack track;
  double lufs = 0, truePeakDbtp = 0;  // of the file as written, decoded as a deck decodes it
  std::string error;
};

// Decodes the written file as a deck does (the set folder is the device root
// meanwhile) and measures what a listener gets.
void MeasureWritten(const fs::path& file, Written* out) {
  OpenedStream opened = OpenOnDevice(WideString::FromUtf8("\\" + file.filename().string()));
  if (!opened.valid || opened.bitsPerSample != 16 || opened.channels != 2) {
    out->error = file.string() + ": the written file does not decode as 16-bit stereo" +
                 (opened.error.empty() ? "" : " (" + opened.error + ")");
    return;
  }
  std::vector<int16_t> pcm;
  pcm.reserve(out->track.pcm.size() + 4096);
  int16_t block[1024];
  for (bool end = false; !end;) {
    const uint32_t n = opened.stream->ReadBytes(reinterpret_cast<uint8_t*>(block), sizeof block, end);
    pcm.insert(pcm.end(), block, block + n / 2);
  }
  out->lufs = demo::IntegratedLoudness(pcm);
  out->truePeakDbtp = demo::TruePeakDb(pcm);
}

// Renders and writes track `index` into `setFolder`, using `scratch` for the
// encoder's input and the cover.
void WriteTrack(int index, uint64_t seed, const fs::path& setFolder, const fs::path& scratch, Written* out) {
  const DemoTrack& t = kTracks[index];
  const uint64_t trackSeed = seed * 1000 + static_cast<uint64_t>(index);
  out->track = demo::RenderTrack(t.plan, trackSeed, t.wav ? demo::kWavCeilingDbfs : demo::kMp3CeilingDbfs);
  const fs::path file = setFolder / FileName(t);
  out->relative = (fs::path(kStorageFolder) / kSetFolder / FileName(t)).string();
  if (t.wav) {
    if (WriteWav(file.string(), out->track.pcm, &out->error)) MeasureWritten(file, out);
    return;
  }
  const std::string wav = (scratch / ("track" + std::to_string(index) + ".wav")).string();
  const std::string cover = (scratch / ("cover" + std::to_string(index) + ".png")).string();
  if (!WriteWav(wav, out->track.pcm, &out->error)) return;
  if (!platform::WritePngFile(cover, demo::DrawCover(t.plan, trackSeed, kCoverSide), &out->error)) return;
  const std::string number = std::to_string(index + 1) + "/" + std::to_string(kTrackCount);
  RunToEnd({"lame",
            "--quiet",
            "-V",
            kLameQuality,
            "--id3v2-only",
            "--tt",
            t.title,
            "--ta",
            t.artist,
            "--tl",
            kAlbum,
            "--tg",
            t.genre,
            "--tn",
            number,
            "--tv",
            "TBPM=" + std::to_string(t.plan.bpm),
            "--ti",
            cover,
            wav,
            file.string()},
           &out->error);
  std::error_code ignored;
  fs::remove(wav, ignored);
  fs::remove(cover, ignored);
  if (out->error.empty()) MeasureWritten(file, out);
}

// The playlist as the console reads it: 8-bit text, CR LF lines, each a path
// relative to the storage folder it lies in.
bool WritePlaylist(const fs::path& path, std::string* error) {
  std::string text;
  for (const DemoTrack& t : kTracks) text += std::string(kSetFolder) + "\\" + FileName(t) + "\r\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    *error = path.string() + ": cannot write the playlist";
    return false;
  }
  return true;
}

}  // namespace

int RunDemoRoot(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const bool json = TakeFlag(args, "--json");
  std::string seedText = "1";
  TakeOption(args, "--seed", &seedText);
  char* end = nullptr;
  errno = 0;
  const unsigned long long seed = std::strtoull(seedText.c_str(), &end, 10);
  if (args.size() != 1 || args[0].rfind("-", 0) == 0 || seedText.empty() || *end != 0 || errno != 0 ||
      seedText[0] == '-') {
    std::fprintf(stderr, "usage: tavrel-tool demo-root DIR [--seed N] [--json]\n");
    return kToolUsage;
  }
  const auto started = std::chrono::steady_clock::now();
  const fs::path root = args[0];
  const fs::path storage = root / kStorageFolder, setFolder = storage / kSetFolder;
  std::error_code error;
  fs::create_directories(root / kFlashFolder, error);
  if (!error) fs::create_directories(setFolder, error);
  if (error) {
    std::fprintf(stderr, "tavrel-tool demo-root: cannot make the folders in %s: %s\n", root.c_str(),
                 error.message().c_str());
    return kToolRefused;
  }
  char scratchTemplate[] = "/tmp/tavrel-demo-XXXXXX";
  if (mkdtemp(scratchTemplate) == nullptr) {
    std::perror("tavrel-tool demo-root: mkdtemp");
    return kToolRefused;
  }
  const fs::path scratch = scratchTemplate;
  std::string problem;

  // The written files are decoded from the set folder as a device root.
  const std::optional<platform::DeviceRoot> setRoot = platform::DeviceRoot::Open(setFolder.string(), &problem);
  if (!setRoot) {
    std::fprintf(stderr, "tavrel-tool demo-root: %s\n", problem.c_str());
    return kToolRefused;
  }
  platform::SetDeviceRoot(*setRoot);

  // One track per core at a time; each is independent of the others.
  std::vector<Written> written(kTrackCount);
  std::atomic<int> next{0};
  const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kTrackCount);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kTrackCount;) WriteTrack(i, seed, setFolder, scratch, &written[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  fs::remove_all(scratch, error);

  for (const Written& w : written) {
    if (!w.error.empty()) problem += w.error + "\n";
  }
  if (problem.empty()) WritePlaylist(storage / kPlaylistFile, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "tavrel-tool demo-root: %s", problem.c_str());
    if (problem.find("lame") != std::string::npos) {
      std::fprintf(stderr, "tavrel-tool demo-root: the MP3 files need Debian's lame encoder (scripts/install-deps)\n");
    }
    return kToolRefused;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (json) {
    std::printf("{\"root\": %s, \"playlist\": %s, \"tracks\": [", JsonString(root.string()).c_str(),
                JsonString((fs::path(kStorageFolder) / kPlaylistFile).string()).c_str());
    for (int i = 0; i < kTrackCount; ++i) {
      const DemoTrack& t = kTracks[i];
      const Written& w = written[i];
      std::printf(
          "%s\n  {\"path\": %s, \"genre\": %s, \"title\": %s, \"artist\": %s, \"bpm\": %d, \"seconds\": %.3f, "
          "\"bars\": %d, \"introBars\": %d, \"lufs\": %.2f, \"truePeakDbtp\": %.2f}",
          i ? "," : "", JsonString(w.relative).c_str(), JsonString(t.genre).c_str(), JsonString(t.title).c_str(),
          JsonString(t.artist).c_str(), t.plan.bpm, w.track.pcm.size() / 2.0 / demo::kSampleRate, w.track.bars,
          w.track.introBars, w.lufs, w.truePeakDbtp);
    }
    std::printf("], \"elapsedSeconds\": %.1f}\n", seconds);
    return kToolOk;
  }
  std::printf("demo root %s (seed %llu), written in %.1f s:\n", root.c_str(), seed, seconds);
  for (int i = 0; i < kTrackCount; ++i) {
    const DemoTrack& t = kTracks[i];
    const Written& w = written[i];
    std::printf("  %s\n      %s, %d BPM, %.1f s (%d bars, %d of drums at each end), %.1f LUFS, true peak %.1f dBTP\n",
                w.relative.c_str(), t.genre, t.plan.bpm, w.track.pcm.size() / 2.0 / demo::kSampleRate, w.track.bars,
                w.track.introBars, w.lufs, w.truePeakDbtp);
  }
  std::printf("  %s/%s (%d entries)\n  %s/ (empty: the console's samples and settings)\n", kStorageFolder,
              kPlaylistFile, kTrackCount, kFlashFolder);
  return kToolOk;
}
