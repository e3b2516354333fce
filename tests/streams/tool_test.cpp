// tavrel-tool info/decode over generated files: exit codes, the JSON members,
// and decode writing every byte the stream hands out, unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/run_tool.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;

using Result = ToolResult;

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string dir_;
};

TEST_F(Tool, InfoExitCodesAndJson) {
  const Bytes wav = PcmWav(2, 44100, 16, Ramp(176400));
  struct Row {
    std::string name;
    Bytes bytes;
    int exitCode;
    std::vector<std::string> json;
  };
  const std::vector<Row> rows = {
      {"Song.WAV",
       wav,
       0,
       {"\"valid\": true", "\"format\": \"wav\"", "\"sampleRate\": 44100", "\"channels\": 2", "\"bitsPerSample\": 16",
        "\"durationMs\": 1000"}},
      {"broken.wav", Ramp(300), 1, {"\"valid\": false", "\"format\": \"wav\""}},
      // No frame to decode: an empty track, not a refused file.
      {"track.mp3", Ramp(300), 0, {"\"valid\": true", "\"format\": \"mp3\"", "\"durationMs\": 0"}},
      {"track.aac", Ramp(300), 0, {"\"valid\": true", "\"format\": \"aac\""}},
      {"track.ogg", wav, 1, {"\"valid\": false", "\"format\": null"}},
      // ".aif" is AIFF; a RIFF body read as AIFF has no "FORM": an empty stream.
      {"short.aif", wav, 0, {"\"format\": \"aiff\"", "\"channels\": 0", "\"durationMs\": 1000"}},
  };
  for (const Row& row : rows) {
    const Result r = RunTool("info --json '" + Write(row.name, row.bytes) + "'");
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
    for (const std::string& member : row.json)
      EXPECT_NE(r.out.find(member), std::string::npos) << row.name << ": " << r.out;
  }
  EXPECT_EQ(RunTool("info").exitCode, 2);
  EXPECT_EQ(RunTool("info a.wav b.wav").exitCode, 2);
  EXPECT_EQ(RunTool("info '" + dir_ + "/missing.wav'").exitCode, 1);
}

TEST_F(Tool, DecodeWritesTheBytesHandedOut) {
  const Bytes data = Ramp(6 * 3001);  // 24-bit stereo, not a whole number of 2048-byte reads
  const std::string in = Write("deep.wav", PcmWav(2, 48000, 24, data));
  const std::string out = dir_ + "/out.raw";
  const Result r = RunTool("decode '" + in + "' -o '" + out + "' --json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\"bytes\": 18006"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"bitsPerSample\": 24"), std::string::npos) << r.out;
  std::ifstream written(out, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), data);

  EXPECT_EQ(RunTool("decode '" + in + "'").exitCode, 2);  // no -o
  EXPECT_EQ(RunTool("decode '" + Write("x.ogg", Ramp(10)) + "' -o '" + out + "'").exitCode, 1);
}

}  // namespace
