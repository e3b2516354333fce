// The virtual surface: its script language, its display of the console's
// frames, and the program itself as a console sees it over its line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "platform/serial_port.h"
#include "tests/link/surface_sim_process.h"
#include "tools/surface-sim/monitor.h"
#include "tools/surface-sim/script.h"

namespace {

using Bytes = std::vector<uint8_t>;
using surface_sim::Action;

// Joins the bytes of the actions in order. A line that yields no action, such as a comment or an
// empty line, gives an empty vector, which the last two rows below expect.
Bytes SentBytes(const std::vector<Action>& actions) {
  Bytes bytes;
  for (const Action& a : actions) bytes.insert(bytes.end(), a.bytes.begin(), a.bytes.end());
  return bytes;
}

// A frame is 0x55, id, value, 0xFF. The top bit of the id picks half B, so button is 0x33 for A
// and 0xB3 for B. The top bit of the value is the sign, with the magnitude below it: -5 is 0x85
// and -127 is 0xFF, not two's complement. A named control must give the same bytes as its number:
// pitch A is control 61, 0x3D. Only raw bytes go out as written, with no end byte added.
TEST(SurfaceScript, LinesBecomeByteExactFrames) {
  struct Case {
    const char* line;
    Bytes bytes;
  } cases[] = {
      {"button A 34", {0x55, 0x33, 0x22, 0xFF}},
      {"button B 7", {0x55, 0xB3, 0x07, 0xFF}},
      {"BUTTON b Play", {0x55, 0xB3, 0x22, 0xFF}},
      {"button A load   # comment", {0x55, 0x33, 0x1E, 0xFF}},
      {"control 61 -5", {0x55, 0x3D, 0x85, 0xFF}},
      {"control 255 127", {0x55, 0xFF, 0x7F, 0xFF}},
      {"control 0 -127", {0x55, 0x00, 0xFF, 0xFF}},
      {"control 48 0", {0x55, 0x30, 0x00, 0xFF}},
      {"jog A -3", {0x55, 0x30, 0x83, 0xFF}},
      {"jog B +3", {0x55, 0xB0, 0x03, 0xFF}},
      {"touch A 1", {0x55, 0x34, 0x01, 0xFF}},
      {"browse -1", {0x55, 0x31, 0x81, 0xFF}},
      {"sample-select B 1", {0x55, 0xB2, 0x01, 0xFF}},
      {"model 720", {0x55, 0x35, 0x74, 0xFF}},
      {"model 740", {0x55, 0x35, 0x76, 0xFF}},
      {"pitch A 40", {0x55, 0x3D, 0x28, 0xFF}},
      {"channel B 63", {0x55, 0xBF, 0x3F, 0xFF}},
      {"gain A 32", {0x55, 0x38, 0x20, 0xFF}},
      {"eq-low B 0", {0x55, 0xBB, 0x00, 0xFF}},
      {"fx2 B 10", {0x55, 0xC1, 0x0A, 0xFF}},
      {"crossfader 63", {0x55, 0x3E, 0x3F, 0xFF}},
      {"cue-mix 5", {0x55, 0xBE, 0x05, 0xFF}},
      {"xfader-curve 1", {0x55, 0xB5, 0x01, 0xFF}},
      {"raw 55 33 05", {0x55, 0x33, 0x05}},
      {"  # only a comment", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<Action> actions;
    std::string error;
    // A row that does not parse ends the test here, since its bytes would mean nothing.
    ASSERT_TRUE(surface_sim::ParseScriptLine(c.line, &actions, &error)) << c.line << ": " << error;
    EXPECT_EQ(SentBytes(actions), c.bytes) << c.line;
  }
}

TEST(SurfaceScript, BadLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"button A 34\nwait 10\nbuton A 34\n", "s.txt:3: unknown command 'buton'"},
      {"button C 34", "s.txt:1: half must be A or B, not 'C'"},
      {"button A 44", "s.txt:1: unknown button '44' (a code 1-43 or a name from --help)"},
      {"button A 0", "s.txt:1: unknown button '0' (a code 1-43 or a name from --help)"},
      {"button A", "s.txt:1: 'button' takes: button A|B CODE|NAME"},
      {"control 256 1", "s.txt:1: control id must be 0-255, not '256'"},
      {"control 61 -128", "s.txt:1: control value must be -127..127, not '-128'"},
      {"control 61 1x", "s.txt:1: control value must be -127..127, not '1x'"},
      {"\n\nwait -1", "s.txt:3: wait needs milliseconds 0-3600000, not '-1'"},
      {"wait 99999999999999999999", "s.txt:1: wait needs milliseconds 0-3600000, not '99999999999999999999'"},
      {"pitch A 64", "s.txt:1: pitch takes 0..63, not '64'"},
      {"model 730", "s.txt:1: model must be 720 or 740, not '730'"},
      {"raw 5g", "s.txt:1: not a hex byte: '5g'"},
      {"raw 100", "s.txt:1: not a hex byte: '100'"},
      {"crossfader", "s.txt:1: 'crossfader' takes: VALUE"},
      {"say", "s.txt:1: 'say' takes the words to print"},
      {"say   # a comment is no words", "s.txt:1: 'say' takes the words to print"},
  };
  for (const Case& c : cases) {
    std::vector<Action> actions;
    std::string error;
    EXPECT_FALSE(surface_sim::ParseScript(c.script, "s.txt", &actions, &error)) << c.script;
    // The whole message is compared, so rewording an error in the parser means changing its row
    // here.
    EXPECT_EQ(error, c.error);
  }
}

TEST(SurfaceScript, WaitsAndWordsKeepTheirPlaceAndLineNumbers) {
  std::vector<Action> actions;
  std::string error;
  ASSERT_TRUE(surface_sim::ParseScript(
      "# start\nbutton A 34\nwait 500\n\ncontrol 61 40\n  SAY  Deck A: the pitch  goes up\t# why\n", "s", &actions,
      &error));
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0].kind, Action::kSend);
  EXPECT_EQ(actions[0].line, 2);
  // The label shows the name even where the script gave a number: code 34 reads as play, and
  // control 61 below as PITCH_A.
  EXPECT_EQ(actions[0].label, "BUTTON_A play");
  EXPECT_EQ(actions[1].kind, Action::kWait);
  EXPECT_EQ(actions[1].waitMs, 500u);
  EXPECT_EQ(actions[2].line, 5);
  EXPECT_EQ(actions[2].label, "PITCH_A 40");
  EXPECT_EQ(actions[3].kind, Action::kSay);
  // The words keep their capitals and the double space between them, but lose the space around
  // them and the trailing comment. The command itself is matched in any case.
  EXPECT_EQ(actions[3].label, "Deck A: the pitch  goes up");
  EXPECT_TRUE(actions[3].bytes.empty());
}

// Feeds one chunk to the monitor. Lamp states and half-received frames stay in the monitor between
// calls, so the order of the calls in a test matters.
std::vector<std::string> Show(surface_sim::FrameMonitor& monitor, const Bytes& bytes) {
  return monitor.Feed(bytes.data(), bytes.size());
}

// The console's frames are 0xAA, id, value, 0xFF, again with the top bit of the id for half B. A
// lamp frame carries eight lamps as bits: 0x0A is 0x02 (cue) plus 0x08 (play). The digit after the
// half is the id's distance from 0x12, so 0x96 is 0x16 on half B, shown as B4.
TEST(SurfaceMonitor, ShowsGreetingLampsByNameAndPowerOff) {
  surface_sim::FrameMonitor monitor;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Show(monitor, {0xAA, 0x10, 0x00, 0xFF, 0xAA, 0x90, 0x00, 0xFF}),
            (Lines{"rx aa 10 00 ff  greeting A", "rx aa 90 00 ff  greeting B"}));
  // Two greeting frames came in, one for each half, yet they count as one greeting.
  EXPECT_EQ(monitor.greetings(), 1);
  EXPECT_EQ(Show(monitor, {0xAA, 0x12, 0x0A, 0xFF}),
            (Lines{"rx aa 12 0a ff  lamps A0: cue play", "lamp A cue on", "lamp A play on"}));
  // The same byte again changes no lamp; clearing one shows it going off.
  EXPECT_EQ(Show(monitor, {0xAA, 0x12, 0x0A, 0xFF}), (Lines{"rx aa 12 0a ff  lamps A0: cue play"}));
  EXPECT_EQ(Show(monitor, {0xAA, 0x12, 0x08, 0xFF}), (Lines{"rx aa 12 08 ff  lamps A0: play", "lamp A cue off"}));
  EXPECT_EQ(Show(monitor, {0xAA, 0x96, 0x01, 0xFF}),
            (Lines{"rx aa 96 01 ff  lamps B4: pitch-on", "lamp B pitch-on on"}));
  // 0x03 sets bits 0x01 and 0x02. The first has no lamp behind it, so it is named in the frame's
  // line but gets no "on" line of its own.
  EXPECT_EQ(Show(monitor, {0xAA, 0x13, 0x03, 0xFF}),
            (Lines{"rx aa 13 03 ff  lamps A1: (unused bit 0x01) loop-2", "lamp A loop-2 on"}));
  EXPECT_EQ(Show(monitor, {0xAA, 0xA0, 0x00, 0xFF}), (Lines{"rx aa a0 00 ff  power-off"}));
  // An unknown id in a well-formed frame is still shown, with its value, rather than dropped.
  EXPECT_EQ(Show(monitor, {0xAA, 0x05, 0x07, 0xFF}), (Lines{"rx aa 05 07 ff  id 5 value 7 (unknown)"}));
}

TEST(SurfaceMonitor, KeepsSplitFramesAndShowsStrayBytes) {
  surface_sim::FrameMonitor monitor;
  using Lines = std::vector<std::string>;
  // The two stray bytes are shown at once, while the 0xAA 0x12 after them is held back as the
  // start of a frame that the next call completes.
  EXPECT_EQ(Show(monitor, {0x01, 0x02, 0xAA, 0x12}), (Lines{"rx 01 02  (not a frame)"}));
  EXPECT_EQ(Show(monitor, {0x08, 0xFF}), (Lines{"rx aa 12 08 ff  lamps A0: play", "lamp A play on"}));
  // The fourth byte is not 0xFF, so all four are shown as no frame and the lamps stay as they
  // were. The 0xAA behind them already begins the next frame.
  EXPECT_EQ(Show(monitor, {0xAA, 0x12, 0x08, 0x00, 0xAA}), (Lines{"rx aa 12 08 00  (not a frame)"}));
  // The "play off" line appears only because the monitor still holds play as lit from the split
  // frame above.
  EXPECT_EQ(Show(monitor, {0x12, 0x00, 0xFF}), (Lines{"rx aa 12 00 ff  lamps A0: all dark", "lamp A play off"}));
}

// --- The program ---------------------------------------------------------

using Sim = SurfaceSimProcess;

// Gives each test a folder for its scripts and links. The process id in the name keeps test
// programs running side by side apart; tests within one process reuse the name, so the folder is
// removed after each.
class SurfaceSimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("surface-sim-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // its path is handed to the program.
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

// One full run: the program offers a line behind a link, the test opens it as the console and
// greets, and the program answers with its model and then the script. With --once it must then
// exit by itself.
TEST_F(SurfaceSimProgram, RunsItsScriptWhenGreetedAndShowsLampsByName) {
  const std::string script = Write("s.txt", "button A 34\ncontrol 61 -5\nwait 100\njog B -3\n");
  const std::string link = (dir_ / "surface").string();
  Sim sim;
  ASSERT_TRUE(sim.Start({"--link", link, "--once", "--model", "740", "--connect-timeout", "5000", script}));
  // Reading the first line waits for the program to announce its line. Opening the link before
  // that could fail, as it might not exist yet.
  const std::string first = sim.Line();
  ASSERT_NE(first.find("surface on /dev/pts/"), std::string::npos) << first << sim.Errors();
  ASSERT_TRUE(std::filesystem::is_symlink(link));

  // Be the console: open the line, greet, light a lamp.
  std::string error;
  auto port = platform::OpenSerialPort(link, &error);
  ASSERT_NE(port, nullptr) << error;
  ASSERT_TRUE(port->Configure(38400));
  ASSERT_TRUE(port->SetTimeouts(50));
  ASSERT_TRUE(port->SetEventMask(platform::kSerialBytes));
  // Greets both halves, then lights A's play lamp (bit 0x08).
  const Bytes greeting = {0xAA, 0x10, 0x00, 0xFF, 0xAA, 0x90, 0x00, 0xFF, 0xAA, 0x12, 0x08, 0xFF};
  ASSERT_EQ(port->Write(greeting.data(), greeting.size()), greeting.size());

  // The wait in the script sends nothing, so its three sending lines and the model make 16 bytes:
  // 740 gives 0x76, -5 gives 0x85, and -3 on B's jog gives 0x83 under id 0xB0.
  const Bytes expected = {0x55, 0x35, 0x76, 0xFF,  // the model, on the greeting
                          0x55, 0x33, 0x22, 0xFF, 0x55, 0x3D, 0x85, 0xFF, 0x55, 0xB0, 0x83, 0xFF};
  EXPECT_EQ(ReadFrom(*port, expected.size()), expected);
  const std::string shown = sim.Rest();
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_NE(shown.find("rx aa 10 00 ff  greeting A"), std::string::npos) << shown;
  EXPECT_NE(shown.find("lamp A play on"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tx 55 33 22 ff  BUTTON_A play"), std::string::npos) << shown;
  // symlink_status looks at the link itself. A plain exists() would follow it and also report
  // false for a link left dangling once the line is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link left behind";
}

// Milliseconds of a "[   MS] " timestamp at the start of `line`; -1 without one.
double Stamp(const std::string& line) {
  double ms = -1;
  // The conversion skips blanks before the number, so padded stamps such as "[   12.5]" are read
  // too.
  return std::sscanf(line.c_str(), "[%lf]", &ms) == 1 ? ms : -1;
}

TEST_F(SurfaceSimProgram, CountsWaitsFromTheScriptsStartAndSaysItsWordsOnTheWay) {
  // Two hundred 5 ms waits: counted one after another, each wake-up's lateness
  // would add up; counted from the start, only the last one's shows.
  std::string text = "button A 34\nsay halfway there\n";
  for (int i = 0; i < 200; ++i) text += "wait 5\n";
  text += "button A 7\n";
  const std::string script = Write("s.txt", text);
  const std::string link = (dir_ / "surface").string();
  Sim sim;
  ASSERT_TRUE(sim.Start({"--link", link, "--once", "--timestamps", "--connect-timeout", "5000", script}));
  const std::string first = sim.Line();
  // The announcement must also name the host clock that the stamps are counted from.
  ASSERT_NE(first.find("; times from host clock "), std::string::npos) << first << sim.Errors();
  auto port = GreetSurfaceAt(link);
  ASSERT_NE(port, nullptr);
  ReadFrom(*port, 12);
  double play = -1, cue = -1;
  bool said = false;
  // Lines come with their newline, as the search for the spoken words shows, so an empty string
  // marks the end of the output and not a blank line.
  for (std::string line = sim.Line(); !line.empty(); line = sim.Line()) {
    if (line.find("tx 55 33 22 ff") != std::string::npos) play = Stamp(line);
    if (line.find("tx 55 33 07 ff") != std::string::npos) cue = Stamp(line);
    // Counts the words only if they come after the play frame and before the cue frame, which
    // proves that they kept their place in the script.
    said = said || (line.find("] say: halfway there\n") != std::string::npos && play >= 0 && cue < 0);
  }
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_TRUE(said);
  ASSERT_GE(play, 0);
  // 200 waits of 5 ms make 1000 ms. A lateness of 0.3 ms for each wake-up would add up to 60 ms
  // and break the upper bound. A missing cue frame leaves -1, which fails the lower one.
  EXPECT_GE(cue - play, 1000.0);
  EXPECT_LT(cue - play, 1050.0);
}

// The first line is valid and only the third is wrong, so the empty output shows that the whole
// script is checked before any of it is acted on.
TEST_F(SurfaceSimProgram, RefusesABadScriptBeforeMakingTheLine) {
  const std::string script = Write("bad.txt", "button A 34\n# fine\nbutton A fly\n");
  Sim sim;
  ASSERT_TRUE(sim.Start({"--once", "--no-wait", script}));
  const std::string shown = sim.Rest();
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_EQ(shown, "");  // no line was made, nothing was sent
  EXPECT_NE(sim.Errors().find(script + ":3: unknown button 'fly'"), std::string::npos) << sim.Errors();
}

TEST_F(SurfaceSimProgram, GivesUpWhenNoConsoleComes) {
  const std::string script = Write("s.txt", "button A 34\n");
  Sim sim;
  ASSERT_TRUE(sim.Start({"--once", "--connect-timeout", "100", script}));
  sim.Rest();
  // Exit code 3 tells a console that never greeted apart from a refused script or link, which
  // gives 2.
  EXPECT_EQ(sim.Wait(), 3);
  EXPECT_NE(sim.Errors().find("no console greeted within 100 ms"), std::string::npos) << sim.Errors();
}

TEST_F(SurfaceSimProgram, RefusesToReplaceAFileWithItsLink) {
  const std::string notALink = Write("precious.txt", "keep me");
  Sim sim;
  ASSERT_TRUE(sim.Start({"--link", notALink}));
  sim.Rest();
  EXPECT_EQ(sim.Wait(), 2);
  std::ifstream in(notALink);
  // The text is read back because the file must be neither replaced by a link nor emptied.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

}  // namespace
