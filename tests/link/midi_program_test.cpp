// surface-sim played from a MIDI controller, as the console and the
// controller see it: raw MIDI bytes go into a pseudo-terminal that
// surface-sim reads as its --midi device, surface frames come out on its
// line, and the console's lamp frames come back to the controller as LED bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "tests/link/pty.h"
#include "tests/link/surface_sim_process.h"
#include "tools/surface-sim/midi_map.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
  std::istringstream in(hex);
  Bytes bytes;
  for (std::string b; in >> b;) bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
  return bytes;
}

Bytes Frames(std::initializer_list<std::pair<int32_t, int32_t>> controls) {
  Bytes bytes;
  for (const auto& [id, value] : controls) {
    const surface::Frame f = surface::SurfaceFrame(static_cast<uint8_t>(id), value);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

// The console's end of surface-sim's line.
class ConsoleEnd {
 public:
  explicit ConsoleEnd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios t{};
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~ConsoleEnd() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const Bytes& bytes) const { return WriteAllTo(fd_, bytes.data(), bytes.size()); }
  Bytes Read(size_t count) const { return ReadWithin(fd_, count, 5000); }
  // Reads frames up to `marker`. Returns: those before it (all that came when it never does).
  Bytes Until(const Bytes& marker) const {
    Bytes got;
    for (Bytes frame = Read(marker.size()); !frame.empty(); frame = Read(marker.size())) {
      got.insert(got.end(), frame.begin(), frame.end());
      if (got.size() >= marker.size() && std::equal(marker.begin(), marker.end(), got.end() - marker.size())) {
        got.resize(got.size() - marker.size());
        return got;
      }
    }
    ADD_FAILURE() << "the marker frame never came";
    return got;
  }

 private:
  int fd_;
};

constexpr const char* kMap =
    "button A play       note 1 0x00\n"
    "button A bend-up    note 1 0x17 release bend-release\n"
    "touch A             note 1 0x20\n"
    "channel A           cc 1 0x07\n"
    "pitch A             cc 1 0x00 lsb 0x20\n"
    "crossfader          bend 3\n"
    "jog A               cc 1 0x30 twos\n"
    "jog B               cc 2 0x30 offset64 sens 0.5\n"
    "browse              cc 3 0x03 twos sens 2\n"
    "button B cue        cc 2 0x40\n"
    "button A loop-halve note 16 0x7f   # the tests' marker\n"
    "lamp A play         note 1 0x00\n"
    "lamp B cue          cc 2 0x40 on 100 off 1\n";
// The LEDs of kMap, all dark: as the controller is told at the start and the end.
constexpr const char* kLedsDark = "90 00 00 b1 40 01";

class MidiSurface : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) / ("midi-surface-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(midi_->ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::string Link() const { return (dir_ / "surface").string(); }

  std::filesystem::path dir_;
  std::unique_ptr<PtyPair> midi_ = std::make_unique<PtyPair>();  // the test plays the controller on its master
};

TEST_F(MidiSurface, PlaysTheSurfaceBesideItsScriptAndLightsTheLeds) {
  SurfaceSimProcess sim;
  ASSERT_TRUE(sim.Start({"--midi", midi_->slavePath(), "--map", Write("c.map", kMap), "--link", Link(),
                         Write("s.txt", "button A cue\nwait 600000\n")}));
  const std::string started = sim.Until("midi: playing from");
  ASSERT_NE(started.find("(11 controls, 2 LEDs)"), std::string::npos) << started << sim.Errors();
  EXPECT_EQ(midi_->Read(6), Hex(kLedsDark)) << "the LEDs are put out at the start";

  // The console greets: the surface reports its model and the script starts.
  ConsoleEnd console(Link());
  ASSERT_TRUE(console.ok());
  ASSERT_TRUE(console.Send(Hex("aa 10 00 ff aa 90 00 ff")));
  EXPECT_EQ(console.Read(8), Frames({{surface::MODEL, surface::kModel720}, {surface::BUTTON_A, surface::kButtonCue}}));

  const Bytes marker = Frames({{surface::BUTTON_A, surface::kButtonLoopHalve}});
  const auto play = std::pair{surface::BUTTON_A, surface::kButtonPlayPause};
  // clang-format off
  const struct { const char* what; const char* midi; Bytes frames; } cases[] = {
      {"a note presses; note off and velocity 0 let go", "90 00 7f 80 00 40 90 00 00", Frames({play})},
      {"a button with a release code", "90 17 7f 90 17 00",
       Frames({{surface::BUTTON_A, surface::kButtonBendUp}, {surface::BUTTON_A, surface::kButtonBendRelease}})},
      {"running status", "90 00 7f 00 00 00 7f", Frames({play, play})},
      {"jog touch", "90 20 7f 80 20 00", Frames({{surface::JOG_TOUCH_A, 1}, {surface::JOG_TOUCH_A, 0}})},
      {"0-127 scaled to 0-63, a value that scales the same sends nothing", "b0 07 00 b0 07 40 b0 07 7f b0 07 7e b0 07 7d",
       Frames({{surface::CHANNEL_A, 0}, {surface::CHANNEL_A, 32}, {surface::CHANNEL_A, 63}, {surface::CHANNEL_A, 62}})},
      // The first MSB counts alone; once an LSB came, MSB and LSB count together
      // (MSB 1 alone is 0, with LSB 3 it is 1).
      {"a 14-bit pair", "b0 00 01 b0 20 03 b0 00 7f b0 20 7f b0 00 01 b0 20 03 b0 00 40 20 00",
       Frames({{surface::PITCH_A, 0}, {surface::PITCH_A, 1}, {surface::PITCH_A, 63}, {surface::PITCH_A, 1},
               {surface::PITCH_A, 32}})},
      {"a pitch bend", "e2 00 40 e2 7f 7f e2 00 00",
       Frames({{surface::CROSSFADER, 32}, {surface::CROSSFADER, 63}, {surface::CROSSFADER, 0}})},
      {"a two's complement wheel", "b0 30 03 b0 30 7d", Frames({{surface::JOG_A, 3}, {surface::JOG_A, -3}})},
      {"an offset-64 wheel at half sensitivity", "b1 30 41 30 41 30 41 30 3c", Frames({{surface::JOG_B, 1}, {surface::JOG_B, -1}})},
      {"sensitivity 2, at most 127 steps a frame", "b2 03 01 b2 03 7f b2 03 40",
       Frames({{surface::BROWSE, 2}, {surface::BROWSE, -2}, {surface::BROWSE, -127}})},
      {"a controller as a button", "b1 40 7f b1 40 00", Frames({{surface::BUTTON_B, surface::kButtonCue}})},
      {"clock and other real-time bytes anywhere", "f8 90 f8 00 fe 7f f8 b0 07 fa 10 fc",
       Frames({play, {surface::CHANNEL_A, 8}})},
      {"SysEx skipped, and the running status before it", "f0 7e 7f 06 01 f7 90 00 7f f0 01 02 f7 00 7f",
       Frames({play})},
      {"a note the map does not know", "90 55 7f", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ASSERT_TRUE(midi_->WriteAll(Hex(std::string(c.midi) + " 9f 7f 7f")));
    EXPECT_EQ(console.Until(marker), c.frames) << c.what;
  }

  // Lamp frames from the console light and put out the LEDs of mapped lamps only.
  // clang-format off
  const struct { const char* lamps; const char* leds; } lamps[] = {
      {"aa 12 08 ff", "90 00 7f"},                // lamp A play on
      {"aa 92 02 ff", "b1 40 64"},                // lamp B cue on: the map's own "on" value
      {"aa 12 0a ff aa 12 02 ff", "90 00 00"},    // lamp A cue (no LED) on, then play off
      {"aa 92 00 ff", "b1 40 01"},
  };
  // clang-format on
  for (const auto& l : lamps) {
    ASSERT_TRUE(console.Send(Hex(l.lamps)));
    EXPECT_EQ(midi_->Read(3), Hex(l.leds)) << l.lamps;
  }

  sim.Signal(SIGTERM);
  const std::string shown = sim.Rest();
  EXPECT_EQ(sim.Wait(), 0) << sim.Errors();
  EXPECT_EQ(midi_->Read(6), Hex(kLedsDark)) << "the LEDs are put out at the end";
  EXPECT_TRUE(midi_->Silent(0)) << "nothing more was sent to the controller";
  EXPECT_NE(shown.find("tx 55 33 22 ff  BUTTON_A play\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tx 55 30 83 ff  JOG_A -3\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("midi note 1 0x55 on 127 (not mapped)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("lamp B cue on\n"), std::string::npos) << shown;
}

TEST_F(MidiSurface, RefusesABadMapWithItsLineNumberBeforeAnythingStarts) {
  const std::string map = Write("bad.map", "button A play note 1 0\n# fine\njog A cc 1 0x30\n");
  SurfaceSimProcess sim;
  ASSERT_TRUE(sim.Start({"--midi", midi_->slavePath(), "--map", map, "--link", Link(), "--no-wait"}));
  EXPECT_EQ(sim.Rest(), "");  // no line was made, nothing was sent
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_NE(sim.Errors().find(map + ":3: 'jog' needs its encoding: 'twos' (two's complement) or 'offset64'"),
            std::string::npos)
      << sim.Errors();
  EXPECT_TRUE(midi_->Silent(0)) << "the controller was told nothing";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link())));
}

TEST_F(MidiSurface, RefusesDevicesItCannotPlayFrom) {
  const std::string map = Write("c.map", kMap);
  // clang-format off
  const struct { std::vector<std::string> args; int exitCode; std::vector<std::string> says; } cases[] = {
      {{"--midi", "/no/such/midi"}, 1, {"no MIDI device /no/such/midi: No such file or directory"}},
      {{"--midi", map}, 1, {"is not a MIDI device (a character device, FIFO or pseudo-terminal)"}},
      // Without the ALSA sequencer (this machine may have none) or without the client:
      {{"--midi", "seq:no-such-client-here"}, 1,
       {"the ALSA sequencer is not available on this machine", "no sequencer client 'no-such-client-here'",
        "built without alsa-lib"}},
      {{"--midi", "seq:"}, 1, {"'seq:' needs a client name or address"}},
      {{"--map", map}, 2, {"--map needs --midi DEVICE"}},
      {{"--learn"}, 2, {"--learn needs --midi DEVICE"}},
      {{"--midi", midi_->slavePath(), "--map", "/no/such.map"}, 2, {"cannot read the map '/no/such.map'"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SurfaceSimProcess sim;
    ASSERT_TRUE(sim.Start(c.args));
    sim.Rest();
    EXPECT_EQ(sim.Wait(), c.exitCode) << c.args[1];
    bool said = false;
    for (const std::string& words : c.says) said = said || sim.Errors().find(words) != std::string::npos;
    EXPECT_TRUE(said) << sim.Errors();
  }
}

TEST_F(MidiSurface, GoesOnWithoutAControllerThatWentAway) {
  SurfaceSimProcess sim;
  ASSERT_TRUE(sim.Start({"--midi", midi_->slavePath(), "--map", Write("c.map", kMap), "--link", Link()}));
  sim.Until("midi: playing from");
  midi_.reset();  // unplugged
  const std::string gone = sim.Until("went away");
  EXPECT_NE(gone.find("midi: " + std::string("/dev/pts/")), std::string::npos) << gone;
  EXPECT_NE(gone.find("keys and script go on"), std::string::npos) << gone;
  // The surface still answers a console.
  ConsoleEnd console(Link());
  ASSERT_TRUE(console.Send(Hex("aa 10 00 ff aa 90 00 ff")));
  EXPECT_EQ(console.Read(4), Frames({{surface::MODEL, surface::kModel720}}));
}

TEST_F(MidiSurface, PlaysFromAFifoAndSendsNothingBackIntoIt) {
  // What is written to a FIFO comes back out of it: LED bytes would come
  // back as controls (kMap's "b1 40 01" is a press of button B cue).
  const std::string fifo = (dir_ / "midi.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SurfaceSimProcess sim;
  ASSERT_TRUE(sim.Start({"--midi", fifo, "--map", Write("c.map", kMap), "--link", Link(), "--no-wait"}));
  const std::string started = sim.Until("midi: playing from");
  EXPECT_NE(started.find("; it takes no LED messages"), std::string::npos) << started;
  ConsoleEnd console(Link());
  ASSERT_TRUE(console.ok());
  EXPECT_EQ(console.Read(4), Frames({{surface::MODEL, surface::kModel720}}));
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The LEDs would have been put out at the start, before the model was reported.
  const Bytes notes = Hex("90 00 7f 9f 7f 7f");
  ASSERT_TRUE(WriteAllTo(writer, notes.data(), notes.size()));
  EXPECT_EQ(console.Until(Frames({{surface::BUTTON_A, surface::kButtonLoopHalve}})),
            Frames({{surface::BUTTON_A, surface::kButtonPlayPause}}));
  close(writer);
}

TEST_F(MidiSurface, LearnsAMapFromWhatTheControllerSends) {
  const std::string out = (dir_ / "learnt.map").string();
  SurfaceSimProcess sim;
  ASSERT_TRUE(sim.Start({"--midi", midi_->slavePath(), "--learn", "--map", out}, true));
  // Each gesture is sent when its control is asked for; the learner takes it
  // once the controller has been quiet a moment (or a button is let go).
  // clang-format off
  const struct { const char* asked; const char* gesture; const char* answer; } steps[] = {
      {"learn: turn the left jog wheel, both ways",
       "b0 30 01 f8 30 01 30 01 30 7f 30 7f 30 7f",                   // running status, a clock byte
       "learnt jog A                cc 1 0x30 twos  (a relative encoder, two's complement)"},
      {"learn: touch the left jog wheel's top, then let go", nullptr, "learn: skipped"},
      {"learn: move the left pitch fader",
       "b0 00 10 20 00 00 11 f0 00 01 f7 b0 20 40 00 12 20 7f",       // 14 bits, SysEx in between
       "learnt pitch A              cc 1 0x00 lsb 0x20  (a 14-bit fader: MSB and LSB)"},
      {"learn: move the left channel fader", "90 05 7f 90 05 00",       // a button: refused, asked again
       "that was a button or pad, not a fader, knob or wheel; move the left channel fader"},
      {"learn: move the left channel fader", "b0 07 40 07 41 07 43 07 42",
       "learnt channel A            cc 1 0x07  (a fader or knob)"},
      {"learn: turn the left gain knob", nullptr, "learn: skipped"},
      {"learn: turn the left high EQ knob", "b1 10 41 10 41 10 41 10 3f 10 3f",  // an encoder: refused
       "that sends the steps of an endless encoder, not a fader's or knob's place; turn the left high EQ knob"},
  };
  // clang-format on
  for (const auto& s : steps) {
    const std::string asked = sim.Until(s.asked);
    ASSERT_NE(asked.find(s.asked), std::string::npos) << asked << sim.Errors();
    if (s.gesture) {
      ASSERT_TRUE(midi_->WriteAll(Hex(s.gesture)));
    } else {
      ASSERT_TRUE(sim.Type("\n"));
    }
    const std::string answer = sim.Until(s.answer);
    ASSERT_NE(answer.find(s.answer), std::string::npos) << answer;
  }
  ASSERT_TRUE(sim.Type("q"));
  const std::string end = sim.Rest();
  ASSERT_EQ(sim.Wait(), 0) << end << sim.Errors();
  EXPECT_NE(end.find("learn: 3 controls learnt; the map is in " + out), std::string::npos) << end;

  surface_sim::MidiMap map;
  std::string error;
  ASSERT_TRUE(surface_sim::LoadMidiMap(out, &map, &error)) << error;
  ASSERT_EQ(map.inputs.size(), 3u);
  EXPECT_EQ(map.inputs[0].id, surface::JOG_A);
  EXPECT_EQ(map.inputs[1].lsb, 0x20);
  EXPECT_EQ(map.inputs[2].id, surface::CHANNEL_A);
  EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

}  // namespace
