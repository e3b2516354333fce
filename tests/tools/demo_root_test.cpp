// tavrel-tool demo-root, run as a user would: the device root it writes, each
// track as a deck opens and analyses it, the tags, the levels; and the music
// generator behind it, measured directly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "tools/tavrel-tool/demo_synth.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error
};

Outcome RunCommand(const std::string& command) {
  Outcome o;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) o.output.append(buffer, n);
  const int status = pclose(pipe);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Track {
  std::string path;  // from the root
  std::string title, artist;
  int bpm = 0;
  double seconds = 0;
  double lufs = 0, truePeakDbtp = 0;  // as the tool measured the written file
};

// The tool's --json listing, read back.
std::vector<Track> ParseListing(const std::string& json) {
  std::vector<Track> tracks;
  const std::regex entry(
      R"re(\{"path": "([^"]*)", "genre": "[^"]*", "title": "([^"]*)", "artist": "([^"]*)", "bpm": (\d+), "seconds": ([0-9.]+), [^}]*"lufs": (-?[0-9.]+), "truePeakDbtp": (-?[0-9.]+)\})re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
    tracks.push_back({(*it)[1], (*it)[2], (*it)[3], std::stoi((*it)[4]), std::stod((*it)[5]), std::stod((*it)[6]),
                      std::stod((*it)[7])});
  }
  return tracks;
}

class DemoRootTest : public testing::Test {
 protected:
  // The root takes a while to write: ctest writes it once for every test (a
  // fixture, DEMO_ROOT with its listing beside it); a test program started
  // on its own writes it itself when there is none from the current tool.
  static void SetUpTestSuite() {
    root_ = new fs::path(DEMO_ROOT);
    const fs::path listing = root_->string() + ".json";
    std::error_code missing;
    const bool current = fs::last_write_time(listing, missing) >= fs::last_write_time(TAVREL_TOOL) && !missing;
    run_ = new Outcome{0, current ? ReadAll(listing) : std::string()};
    if (run_->output.empty()) {
      fs::remove_all(*root_);
      *run_ = RunCommand(std::string(TAVREL_TOOL) + " demo-root " + Quoted(*root_) + " --json");
      std::ofstream(listing) << run_->output;
    }
    tracks_ = new std::vector<Track>(ParseListing(run_->output));
  }
  static void TearDownTestSuite() {
    delete root_;
    delete run_;
    delete tracks_;
  }
  void SetUp() override {
    ASSERT_EQ(run_->exitCode, 0) << run_->output;
    ASSERT_GE(tracks_->size(), 4u) << run_->output;
  }

  static fs::path* root_;
  static Outcome* run_;
  static std::vector<Track>* tracks_;
};

fs::path* DemoRootTest::root_ = nullptr;
Outcome* DemoRootTest::run_ = nullptr;
std::vector<Track>* DemoRootTest::tracks_ = nullptr;

TEST_F(DemoRootTest, WritesAStorageCardWithAFolderAndAPlaylistAndAnEmptyFlashFolder) {
  const fs::path flash = *root_ / "NandFlash", storage = *root_ / "Storage Card";
  ASSERT_TRUE(fs::is_directory(flash));
  EXPECT_TRUE(fs::is_empty(flash));
  std::set<std::string> listed, extensions;
  for (const Track& t : *tracks_) {
    const fs::path file = *root_ / t.path;
    EXPECT_TRUE(fs::is_regular_file(file)) << t.path;
    EXPECT_NE(file.parent_path(), storage) << "tracks lie in a folder of the card";
    listed.insert(fs::relative(file, storage).string());
    extensions.insert(file.extension().string());
  }
  EXPECT_EQ(extensions, (std::set<std::string>{".mp3", ".wav"}));

  // CR LF lines, each a path relative to the card with the console's separator.
  const std::string playlist = ReadAll(storage / "Demo Set.m3u");
  ASSERT_FALSE(playlist.empty());
  std::set<std::string> entries;
  size_t start = 0;
  for (size_t end; (end = playlist.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = playlist.substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find('\\'), std::string::npos) << line;
    std::replace(line.begin(), line.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(storage / line)) << line;
    entries.insert(line);
  }
  EXPECT_EQ(start, playlist.size()) << "the last line ends with CR LF too";
  EXPECT_EQ(entries, listed);
}

TEST_F(DemoRootTest, EveryTrackOpensOnADeckAndShowsTheTempoItWasMadeAt) {
  const std::regex valid(R"("valid": true)"), duration(R"("durationMs": (\d+))"), bpm(R"("bpm": ([0-9.]+))");
  for (const Track& t : *tracks_) {
    const std::string file = Quoted(*root_ / t.path);
    const Outcome info = RunCommand(std::string(TAVREL_TOOL) + " info --json " + file);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(info.output, valid)) << info.output;
    ASSERT_TRUE(std::regex_search(info.output, m, duration)) << info.output;
    const double seconds = std::stod(m[1]) / 1000.0;
    EXPECT_NEAR(seconds, t.seconds, 0.06) << t.path;  // MP3 frames round the end
    EXPECT_GE(seconds, 90) << t.path;
    EXPECT_LE(seconds, 150) << t.path;

    const Outcome analysis = RunCommand(std::string(TAVREL_TOOL) + " bpm --json " + file);
    ASSERT_TRUE(std::regex_search(analysis.output, m, bpm)) << analysis.output;
    EXPECT_EQ(std::stod(m[1]), t.bpm) << t.path << ": " << analysis.output;
    // The pre-gig tempo `analyse` stores: the same, to a hundredth.
    const std::regex pregig(R"("pregig": \{"bpm": ([0-9.]+))");
    ASSERT_TRUE(std::regex_search(analysis.output, m, pregig)) << analysis.output;
    EXPECT_NEAR(std::stod(m[1]), t.bpm, 0.05) << t.path << ": " << analysis.output;
  }
}

// ID3v2.3 frames of an MP3 file: id -> body.
std::vector<std::pair<std::string, std::string>> Id3Frames(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> frames;
  if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return frames;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(file[i])); };
  const size_t size = byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9);  // syncsafe
  for (size_t at = 10; at + 10 <= std::min(file.size(), 10 + size) && file[at] != 0;) {
    const size_t length = byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7);
    if (at + 10 + length > file.size()) break;
    frames.emplace_back(file.substr(at, 4), file.substr(at + 10, length));
    at += 10 + length;
  }
  return frames;
}

// A text frame's text: ISO-8859-1 (encoding 0) or UTF-16 with a byte order mark (1).
std::string FrameText(const std::string& body) {
  if (body.empty()) return {};
  std::string text;
  if (body[0] == 0) {
    text = body.substr(1);
  } else {
    for (size_t i = 3; i + 1 < body.size(); i += 2) text += body[body[1] == '\xFF' ? i : i + 1];
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

TEST_F(DemoRootTest, MpegTracksCarryTitleArtistTempoAndACoverPicture) {
  int tagged = 0;
  for (const Track& t : *tracks_) {
    if (fs::path(t.path).extension() != ".mp3") continue;
    std::map<std::string, std::string> frames;
    for (const auto& [id, body] : Id3Frames(ReadAll(*root_ / t.path))) frames[id] = body;
    EXPECT_EQ(FrameText(frames["TIT2"]), t.title) << t.path;
    EXPECT_EQ(FrameText(frames["TPE1"]), t.artist) << t.path;
    EXPECT_EQ(FrameText(frames["TBPM"]), std::to_string(t.bpm)) << t.path;
    const std::string& picture = frames["APIC"];
    const size_t png = picture.find("\x89PNG");
    ASSERT_NE(png, std::string::npos) << t.path;
    const auto cover =
        platform::DecodePicture(reinterpret_cast<const uint8_t*>(picture.data() + png), picture.size() - png);
    ASSERT_TRUE(cover.has_value()) << t.path;
    EXPECT_GE(cover->width, platform::kCoverSide);
    EXPECT_EQ(cover->width, cover->height);
    ++tagged;
  }
  EXPECT_GE(tagged, 3);
}

// Integrated loudness and true peak as ffmpeg's EBU R128 meter measures them.
bool Measure(const fs::path& file, double* lufs, double* truePeak) {
  const Outcome o =
      RunCommand("ffmpeg -nostats -hide_banner -i " + Quoted(file) + " -filter_complex ebur128=peak=true -f null -");
  std::smatch m;
  const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)"), peak(R"(Peak:\s+(-?[0-9.]+) dBFS)");
  // The summary comes last: take the last match of each.
  bool found = false;
  for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), integrated); it != std::sregex_iterator();
       ++it) {
    *lufs = std::stod((*it)[1]);
    found = true;
  }
  for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), peak); it != std::sregex_iterator(); ++it) {
    *truePeak = std::stod((*it)[1]);
  }
  return found;
}

TEST_F(DemoRootTest, TracksAreMasteredToASteadyLevelWithoutClipping) {
  if (RunCommand("command -v ffmpeg").exitCode != 0) GTEST_SKIP() << "ffmpeg not installed";
  for (const Track& t : *tracks_) {
    double lufs = 0, truePeak = 0;
    ASSERT_TRUE(Measure(*root_ / t.path, &lufs, &truePeak)) << t.path;
    EXPECT_GE(lufs, -14.0) << t.path;
    EXPECT_LE(lufs, -10.0) << t.path;
    // Between the samples too, after the MP3 encoder: what a player gets.
    EXPECT_LT(truePeak, -1.5) << t.path;
    // The tool reports the file as written, as the meter reads it.
    EXPECT_NEAR(t.lufs, lufs, 0.3) << t.path;
    EXPECT_NEAR(t.truePeakDbtp, truePeak, 0.5) << t.path;
  }
}

TEST_F(DemoRootTest, TheSameSeedWritesTheSameFiles) {
#ifdef TAVREL_SANITIZED
  // A second root takes minutes under the sanitizers; the normal build compares them.
  GTEST_SKIP() << "the normal build compares a second root";
#endif
  const fs::path again = root_->string() + "_again";
  const Outcome second = RunCommand(std::string(TAVREL_TOOL) + " demo-root " + Quoted(again) + " --json");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(*root_)) {
    const fs::path twin = again / fs::relative(entry.path(), *root_);
    ASSERT_TRUE(fs::exists(twin)) << twin;
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(ReadAll(entry.path()) == ReadAll(twin)) << entry.path();
    ++compared;
  }
  EXPECT_EQ(compared, tracks_->size() + 1);  // and the playlist
  fs::remove_all(again);
}

TEST(DemoRootUsage, RefusesBadArgumentsWithTwo) {
  for (const char* args : {"", "a b", "--seed x dir", "--seed -1 dir", "--seed"}) {
    EXPECT_EQ(RunCommand(std::string(TAVREL_TOOL) + " demo-root " + args).exitCode, 2) << args;
  }
}

// The meter behind the levels the tool reports.
TEST(DemoSynth, TheLoudnessMeterReadsAReferenceToneRight) {
  // A 997 Hz sine at -20 dBFS in both channels reads -20 LUFS (ITU-R BS.1770).
  std::vector<int16_t> tone(2 * 10 * demo::kSampleRate);
  for (size_t i = 0; i < tone.size() / 2; ++i) {
    const double v = 0.1 * 32767 * std::sin(2 * M_PI * 997 * static_cast<double>(i) / demo::kSampleRate);
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(v));
  }
  EXPECT_NEAR(demo::IntegratedLoudness(tone), -20.0, 0.1);
  EXPECT_EQ(demo::IntegratedLoudness(std::vector<int16_t>(tone.size(), 0)), -70.0);
}

}  // namespace
