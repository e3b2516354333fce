/*
 * Checks how command-line options and TAVREL_ variables become host options, and how the port and
 * screenshot settings are then turned into paths. Parse fills g_env and calls the parser with
 * FakeEnv, so the real environment plays no part. Bad input comes back as text in the result's
 * error, which is empty on success.
 */
#include "platform/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::map<std::string, std::string> g_env;
// The returned pointer belongs to the entry in g_env and lasts only until the next Parse replaces
// the map.
const char* FakeEnv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

platform::ParseResult Parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  // Replaced on every call, so variables from an earlier test cannot leak into one that passes
  // none.
  g_env = std::move(env);
  return platform::ParseHostOptions(args, FakeEnv);
}

TEST(HostOptions, DefaultsWork) {
  const auto r = Parse({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.timeScale, 1.0);
  EXPECT_EQ(r.options.deviceRate, 44100);
  EXPECT_EQ(r.options.runForMs, -1);
  EXPECT_FALSE(r.options.windowed);
}

// Values may follow as the next argument or after '='. The two audio outputs are settled
// separately: main comes from the option while monitor still comes from the variable.
TEST(HostOptions, OptionsAndEnvironment) {
  const auto r = Parse({"--root", "/srv/dev", "--run-for=500", "--port", "COM2:=/dev/pts/7", "--audio-out",
                        "main=file:mix.wav", "--windowed", "--time-scale", "4"},
                       {{"TAVREL_ROOT", "/ignored"}, {"TAVREL_VERBOSE", "3"}, {"TAVREL_AUDIO_OUT", "monitor=null"}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.root, "/srv/dev");  // the option wins over the environment
  EXPECT_EQ(r.options.verbosity, 3);
  EXPECT_EQ(r.options.runForMs, 500);
  EXPECT_TRUE(r.options.windowed);
  EXPECT_EQ(r.options.timeScale, 4.0);
  EXPECT_EQ(r.options.audioMain, "file:mix.wav");
  EXPECT_EQ(r.options.audioMonitor, "null");
  ASSERT_EQ(r.options.ports.size(), 1u);
  EXPECT_EQ(r.options.ports[0].first, 2);
  EXPECT_EQ(r.options.ports[0].second, "/dev/pts/7");
}

// Each row needs only a telling part of the message, but every message must fit on one line.
TEST(HostOptions, BadInputNamesTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--root"}, "needs a value"},
      {{"--run-for", "soon"}, "bad run time"},
      {{"--port", "COM2:/dev/x"}, "bad port mapping"},
      {{"--audio-out", "main=wave"}, "bad audio sink"},
      {{"--audio-out", "side=null"}, "unknown audio output"},
      {{"--time-scale", "0"}, "time scale"},
      {{"--verbose", "9"}, "verbosity"},
      {{"--windowed", "--headless"}, "exclude each other"},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.args);
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
  // A bad value from the environment is reported under the variable's name, since the user typed
  // no option.
  EXPECT_NE(Parse({}, {{"TAVREL_DEVICE_RATE", "fast"}}).error.find("TAVREL_DEVICE_RATE"), std::string::npos);
}

TEST(HostOptions, HelpListsEveryOptionWithItsVariable) {
  const std::string help = platform::HostOptionsHelp("tavrel");
  for (const char* fragment :
       {"--root DIR", "[TAVREL_ROOT]", "--port COMn:=PATH", "[TAVREL_PORT]", "--audio-out", "[TAVREL_AUDIO_OUT]",
        "--time-scale", "--run-for", "--screenshot", "--skin", "--windowed", "--verbose", "--device-rate"}) {
    EXPECT_NE(help.find(fragment), std::string::npos) << fragment;
  }
}

// A port without a mapping falls back to the serial device numbered one lower, so COM4: is
// /dev/ttyS3. A name that is no COM port gives an empty path.
TEST(HostOptions, PortMapping) {
  platform::HostOptions o;
  o.ports = {{2, "/tmp/surface"}};
  platform::SetCurrentOptions(o);
  EXPECT_EQ(platform::PortPath("COM2:"), "/tmp/surface");
  EXPECT_EQ(platform::PortPath("COM1:"), "/dev/ttyS0");
  EXPECT_EQ(platform::PortPath("COM4:"), "/dev/ttyS3");
  EXPECT_EQ(platform::PortPath("LPT1:"), "");
  // The current options are shared by the whole process, so they are put back to defaults for
  // later tests.
  platform::SetCurrentOptions({});
}

// Each {ms} is replaced and padded to eight digits, so 1234 becomes 00001234. The largest 32-bit
// time has ten digits and is not cut. A name without {ms} stays as it is.
TEST(HostOptions, ScreenshotFilesCarryTheConsoleTimeWhereAskedFor) {
  EXPECT_EQ(platform::ScreenshotFile("shot.png", 1234), "shot.png");
  EXPECT_EQ(platform::ScreenshotFile("shots/screen-{ms}.png", 1234), "shots/screen-00001234.png");
  EXPECT_EQ(platform::ScreenshotFile("{ms}-{ms}", 4294967295u), "4294967295-4294967295");
}

}  // namespace
