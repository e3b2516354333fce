// A MIDI controller's side of the virtual surface: the byte parser and the
// map file (what each line means, which lines are refused, the shipped map).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "tools/surface-sim/midi_map.h"
#include "tools/surface-sim/midi_parser.h"
#include "tools/surface-sim/script.h"

namespace {

using surface_sim::MidiInput;
using surface_sim::MidiMap;
using surface_sim::MidiMessage;

// Each whitespace-separated word is read in base 16 and cut to one byte, so "90 3c" gives 0x90,
// 0x3c. A word that does not start with a hex digit makes std::stoi throw, which fails the test
// instead of dropping the byte.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::istringstream in(hex);
  std::vector<uint8_t> bytes;
  for (std::string b; in >> b;) bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
  return bytes;
}

// Makes a new parser for each call, so running status and a half-read message carry on within one
// string but not from one table row to the next.
std::vector<std::string> Parse(const std::string& hex) {
  surface_sim::MidiParser parser;
  std::vector<std::string> messages;
  for (uint8_t b : HexBytes(hex)) {
    MidiMessage m;
    // Feed takes one byte at a time and returns true only on the byte that completes a message.
    // For "90 3c 64" that is the third byte, and a message still unfinished when the string ends
    // leaves nothing in the result.
    if (parser.Feed(b, &m)) messages.push_back(surface_sim::DescribeMidi(m));
  }
  return messages;
}

// Expected texts count channels from 1 while the status byte's low nibble counts from 0, so 9f is
// note 16 and e2 is bend 3. A bend's value is the second data byte times 128 plus the first: "00
// 40" is 64 * 128 + 0 = 8192, and "7f 7f" is 127 * 128 + 127 = 16383. A row that expects one
// message also proves that its other bytes produced none.
TEST(MidiParser, TurnsAStreamIntoChannelMessages) {
  using Messages = std::vector<std::string>;
  // clang-format off
  const struct { const char* bytes; Messages messages; } cases[] = {
      {"90 3c 64",                    {"note 1 0x3c on 100"}},
      {"80 3c 40 9f 3c 00",           {"note 1 0x3c off", "note 16 0x3c off"}},  // velocity 0 is a release
      // Running status: data bytes reuse the last status.
      {"90 3c 64 3e 64 3c 00",        {"note 1 0x3c on 100", "note 1 0x3e on 100", "note 1 0x3c off"}},
      {"b0 07 10 07 11",              {"cc 1 0x07 = 16", "cc 1 0x07 = 17"}},
      {"c0 05 06",                    {"program 1 5", "program 1 6"}},
      // Real-time bytes pass anywhere, even inside a message, and keep running status.
      {"90 f8 3c fe 64 f8",           {"note 1 0x3c on 100"}},
      {"b0 07 fa 10 fc 07 ff 11",     {"cc 1 0x07 = 16", "cc 1 0x07 = 17"}},
      // SysEx is skipped whole, real-time bytes inside it too, and ends running status.
      {"f0 7e 7f 06 01 f7 90 3c 64",  {"note 1 0x3c on 100"}},
      {"f0 01 f8 02 f7 b1 07 10",     {"cc 2 0x07 = 16"}},
      {"90 3c 64 f0 01 f7 3e 64",     {"note 1 0x3c on 100"}},
      {"f0 01 02 b0 07 10",           {"cc 1 0x07 = 16"}},  // a status byte ends a SysEx that lost its end
      // Other system messages: their data bytes are dropped, running status ends.
      {"f2 01 02 90 3c 64",           {"note 1 0x3c on 100"}},
      {"90 3c 64 f1 05 3c 64",        {"note 1 0x3c on 100"}},
      {"f6 f3 01 b0 07 10",           {"cc 1 0x07 = 16"}},
      // Bytes with no status, or a message cut short by another status.
      {"3c 64 90 3c 64",              {"note 1 0x3c on 100"}},
      {"90 3c b0 07 10",              {"cc 1 0x07 = 16"}},
      // Pitch bend: LSB first, 14 bits, 8192 the centre.
      {"e2 00 40 e0 7f 7f e0 01 00",  {"bend 3 = 8192", "bend 1 = 16383", "bend 1 = 1"}},
      {"d0 40 a0 3c 10",              {"pressure 1 = 64", "poly-pressure 1 0x3c = 16"}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(Parse(c.bytes), c.messages) << c.bytes;
}

// The fixed name "m.map" is what the parser puts before the line number in its messages, so the
// refusal table can spell out "m.map:3: ..." in full.
bool ParseMap(const std::string& text, MidiMap* map, std::string* error) {
  return surface_sim::ParseMidiMap(text, "m.map", map, error);
}

// One map text covers the kinds of line, and the checks then pick out entries by position. Inputs
// and lamps go into separate lists, each in the order of its lines, so inserting a line in the
// text shifts the indexes used below it. "BUTTON" and "Play" are capitalised on purpose: keyword
// and button name must be found whatever their case.
TEST(MidiMap, LinesSayWhatWorksWhichControl) {
  MidiMap map;
  std::string error;
  ASSERT_TRUE(
      ParseMap("# a comment\n"
               "BUTTON a Play  note 1 0x0b   # play\n"
               "button B 5 cc 16 127 release bend-release\n"
               "touch B note 2 54\n"
               "pitch A cc 1 0 lsb 0x20 invert\n"
               "crossfader bend 3\n"
               "jog B cc 2 0x30 offset64 sens 0.25\n"
               "browse cc 3 3 twos\n"
               "xfader-curve cc 3 4\n"
               "lamp B hot-cue-1 cc 2 0x09 on 100 off 1\n"
               "lamp A play note 1 0x0b\n",
               &map, &error))
      << error;
  // Ten lines name a control or lamp: eight become inputs and the two lamp lines go to map.leds.
  // This is an ASSERT because the indexing that follows would read past the end of a shorter list.
  ASSERT_EQ(map.inputs.size(), 8u);
  const MidiInput& play = map.inputs[0];
  EXPECT_EQ(play.line, 2);
  EXPECT_EQ(play.kind, MidiInput::kButton);
  EXPECT_EQ(play.source, surface_sim::MidiSource::kNote);
  // Channels are written 1-16 but kept as 0-15, the way they stand in a status byte: "note 1" is
  // kept as 0 here, and "cc 16" as 15 further down.
  EXPECT_EQ(play.channel, 0);
  EXPECT_EQ(play.number, 0x0b);
  EXPECT_EQ(play.id, surface::BUTTON_A);
  EXPECT_EQ(play.value, surface::kButtonPlayPause);
  const MidiInput& bend = map.inputs[1];
  EXPECT_EQ(bend.id, surface::BUTTON_B);
  EXPECT_EQ(bend.source, surface_sim::MidiSource::kControl);
  EXPECT_EQ(bend.channel, 15);
  // This line gives the button as the bare code 5, so the check also shows that a number is taken
  // where a name may stand.
  EXPECT_EQ(bend.value, surface::kButtonBendUp);
  EXPECT_EQ(bend.releaseValue, surface::kButtonBendRelease);
  EXPECT_EQ(map.inputs[2].kind, MidiInput::kSwitch);
  EXPECT_EQ(map.inputs[2].id, surface::JOG_TOUCH_B);
  const MidiInput& pitch = map.inputs[3];
  EXPECT_EQ(pitch.kind, MidiInput::kAbsolute);
  EXPECT_EQ(pitch.id, surface::PITCH_A);
  EXPECT_EQ(pitch.lsb, 0x20);
  EXPECT_TRUE(pitch.invert);
  EXPECT_EQ(map.inputs[4].source, surface_sim::MidiSource::kPitchBend);
  EXPECT_EQ(map.inputs[4].channel, 2);
  const MidiInput& jog = map.inputs[5];
  EXPECT_EQ(jog.kind, MidiInput::kRelative);
  EXPECT_EQ(jog.id, surface::JOG_B);
  EXPECT_EQ(jog.encoding, MidiInput::kOffset64);
  // 0.25 has an exact binary form, so comparing with EXPECT_EQ holds. A factor such as 0.1 would
  // depend on how it was rounded.
  EXPECT_EQ(jog.sensitivity, 0.25);
  EXPECT_EQ(map.inputs[6].id, surface::BROWSE);
  EXPECT_EQ(map.inputs[6].encoding, MidiInput::kTwosComplement);
  // xfader-curve takes a cc as the faders do, but it is an on/off switch, so its kind is kSwitch
  // and not kAbsolute.
  EXPECT_EQ(map.inputs[7].kind, MidiInput::kSwitch);
  ASSERT_EQ(map.leds.size(), 2u);
  EXPECT_EQ(map.leds[0].lamp, 135);  // hot cue 1 of the right half
  EXPECT_EQ(map.leds[0].source, surface_sim::MidiSource::kControl);
  EXPECT_EQ(map.leds[0].on, 100);
  EXPECT_EQ(map.leds[0].off, 1);
  EXPECT_EQ(map.leds[1].lamp, 3);
  // This lamp line gives neither "on" nor "off", so the defaults 127 and 0 apply.
  EXPECT_EQ(map.leds[1].on, 127);
  EXPECT_EQ(map.leds[1].off, 0);
}

TEST(MidiMap, BadLinesAreRefusedWithTheirLineNumber) {
  // clang-format off
  const struct { const char* text; const char* error; } cases[] = {
      {"button A play note 1 0\n\nbuton A cue note 1 1", "m.map:3: unknown control 'buton' (a name from --help, or 'button' or 'lamp')"},
      {"model 740 note 1 1",                 "m.map:1: unknown control 'model' (a name from --help, or 'button' or 'lamp')"},
      {"button C play note 1 0",             "m.map:1: half must be A or B, not 'C'"},
      {"button A fly note 1 0",              "m.map:1: unknown button 'fly' (a code 1-43 or a name from --help)"},
      {"button A play",                      "m.map:1: a MIDI source is missing: 'note CH NUMBER', 'cc CH NUMBER' or 'bend CH'"},
      {"button A play key 1 0",              "m.map:1: expected 'note CH NUMBER', 'cc CH NUMBER' or 'bend CH', not 'key'"},
      {"button A play note 0 0",             "m.map:1: channel must be 1-16, not '0'"},
      {"button A play note 17 0",            "m.map:1: channel must be 1-16, not '17'"},
      {"button A play note 1 128",           "m.map:1: note or controller must be 0-127, not '128'"},
      {"button A play note 1 0x80",          "m.map:1: note or controller must be 0-127, not '0x80'"},
      {"button A play note 1 0xg",           "m.map:1: note or controller must be 0-127, not '0xg'"},
      {"button A play bend 1",               "m.map:1: 'button' takes a 'note' or a 'cc' (on and off), not a 'bend'"},
      {"button A play note 1 0 invert",      "m.map:1: unknown option 'invert' for 'button' (release BUTTON)"},
      {"button A bend-up note 1 0 release x","m.map:1: unknown button 'x' after 'release'"},
      {"touch A note 1 0 twos",              "m.map:1: unknown option 'twos' for 'touch' (it takes none)"},
      {"pitch A note 1 0",                   "m.map:1: 'pitch' is a fader or knob: it takes a 'cc' or a 'bend', not a 'note'"},
      {"pitch A cc 1 0 lsb 0",               "m.map:1: the 'lsb' controller must differ from the fader's own"},
      {"pitch A cc 1 0 lsb 200",             "m.map:1: 'lsb' takes 0-127, not '200'"},
      {"pitch A bend 1 lsb 3",               "m.map:1: a 'bend' has 14 bits already; 'lsb' pairs two 'cc's"},
      {"pitch A cc 1 0 twos",                "m.map:1: unknown option 'twos' for 'pitch' (lsb NUMBER, invert)"},
      {"jog A cc 1 0x30",                    "m.map:1: 'jog' needs its encoding: 'twos' (two's complement) or 'offset64'"},
      {"jog A note 1 0x30 twos",             "m.map:1: 'jog' turns: it takes a relative 'cc'"},
      {"jog A cc 1 0x30 twos sens 0",        "m.map:1: 'sens' takes a factor 0.01-100, not '0'"},
      {"jog A cc 1 0x30 twos sens 1x",       "m.map:1: 'sens' takes a factor 0.01-100, not '1x'"},
      {"jog A cc 1 0x30 twos sens",          "m.map:1: 'sens' takes a factor 0.01-100, not ''"},
      {"lamp A glow note 1 0",               "m.map:1: unknown lamp 'glow' (the names are in --map-help)"},
      {"lamp A play bend 1",                 "m.map:1: a lamp is shown by a 'note' or a 'cc', not a 'bend'"},
      {"lamp A play note 1 0 on 128",        "m.map:1: 'on' takes 0-127, not '128'"},
      {"lamp A play note 1 0 dim 3",         "m.map:1: unknown lamp option 'dim' (on V, off V)"},
      // A note or controller works one control; an LED shows one lamp.
      {"button A play note 1 0\nbutton A cue note 1 0", "m.map:2: note 1 0x00 is mapped already on line 1"},
      {"pitch A cc 1 0 lsb 32\nchannel A cc 1 32",      "m.map:2: cc 1 0x20 is mapped already on line 1"},
      {"lamp A play note 1 0\nlamp A cue note 1 0",     "m.map:2: note 1 0x00 lights a lamp already on line 1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    MidiMap map;
    std::string error;
    EXPECT_FALSE(ParseMap(c.text, &map, &error)) << c.text;
    // The whole text is compared, not a part of it, so rewording a parser message means changing
    // its row in the table as well.
    EXPECT_EQ(error, c.error);
  }
  // A note works a button and lights its LED: those are two directions.
  MidiMap map;
  std::string error;
  EXPECT_TRUE(ParseMap("button A play note 1 0\nlamp A play note 1 0\n", &map, &error)) << error;
}

// Each line is parsed, written out again by MidiInputLine and parsed a second time, and the two
// inputs are compared field by field. Comparing fields and not text leaves the writer free in its
// spacing and number format.
TEST(MidiMap, WrittenLinesReadBackTheSame) {
  // The lines learning writes must mean what was learnt.
  const char* lines[] = {
      "button A play note 1 0x0b",
      "button B bend-up cc 16 0x7f release bend-release",
      "touch A note 1 0x20",
      "pitch B cc 2 0x00 lsb 0x20 invert",
      "crossfader bend 3",
      "jog A cc 1 0x30 twos",
      "jog B cc 2 0x30 offset64 sens 0.25",
  };
  // MidiInputLine is handed the control's words as text, so they are first cut from the front of
  // the line: one word for "crossfader", two for "touch A", three for "button A play".
  for (const char* line : lines) {
    MidiMap first, second;
    std::string error;
    ASSERT_TRUE(ParseMap(line, &first, &error)) << error;
    std::istringstream words(line);
    std::string control, w;
    words >> control;
    // In this table only crossfader has no half. Another control without one, such as browse,
    // would need the same exception if added, or its "cc" would be taken for the half.
    if (control != "crossfader") {
      words >> w;
      control += " " + w;
    }
    // rfind with position 0 can match only at the very start, so this is a prefix test: "button A"
    // passes and a third word, the button's name, is read.
    if (control.rfind("button", 0) == 0) {
      words >> w;
      control += " " + w;
    }
    const std::string written = surface_sim::MidiInputLine(control, first.inputs[0]);
    ASSERT_TRUE(ParseMap(written, &second, &error)) << written << ": " << error;
    const MidiInput &a = first.inputs[0], &b = second.inputs[0];
    EXPECT_TRUE(a.kind == b.kind && a.source == b.source && a.channel == b.channel && a.number == b.number &&
                a.lsb == b.lsb && a.invert == b.invert && a.encoding == b.encoding && a.sensitivity == b.sensitivity &&
                a.id == b.id && a.value == b.value && a.releaseValue == b.releaseValue)
        << line << " came back as " << written;
  }
  MidiMap map;
  std::string error;
  ASSERT_TRUE(ParseMap("lamp B hot-cue-1 cc 2 9 on 100 off 1", &map, &error));
  // Lamp lines are compared as text. MidiLedLine gets only the LED, so half and name must come
  // back from what the parser kept, and the controller written as 9 returns as 0x09.
  EXPECT_EQ(surface_sim::MidiLedLine(map.leds[0]), "lamp B hot-cue-1     cc 2 0x09 on 100 off 1");
}

TEST(MidiMap, TheShippedMapPlaysEveryControlOfBothHalves) {
  MidiMap map;
  std::string error;
  // MIDI_MAP_DIR has to be defined as a string literal, since it is joined to the file name at
  // compile time.
  ASSERT_TRUE(surface_sim::LoadMidiMap(MIDI_MAP_DIR "/two-deck.map", &map, &error)) << error;
  // All buttons of a half share one id, so the code is needed to tell them apart. Other controls
  // are entered with 0, which is also what the keyword loop looks up.
  std::set<std::pair<int, int>> played;  // (id, button code or 0)
  for (const MidiInput& in : map.inputs) {
    played.insert({in.id, in.kind == MidiInput::kButton ? in.value : 0});
    // A button with a release option plays two codes, so "bend-up ... release bend-release" counts
    // for both. A releaseValue of 0 means there is none.
    if (in.releaseValue) played.insert({in.id, in.releaseValue});
  }
  for (const char* keyword : {"jog", "sample-select", "touch", "gain", "eq-high", "eq-mid", "eq-low", "sample-volume",
                              "pitch", "channel", "fx1", "fx2", "browse", "crossfader", "cue-mix", "xfader-curve"}) {
    // Both halves are looked up for every keyword, and hasHalf is not used afterwards. A control
    // without halves, such as the crossfader, is simply checked twice.
    for (int half = 0; half < 2; ++half) {
      bool hasHalf = false;
      surface_sim::NamedControl c;
      ASSERT_TRUE(surface_sim::FindNamedControl(keyword, half, &hasHalf, &c));
      EXPECT_TRUE(played.count({c.id, 0})) << keyword << " of half " << half;
    }
  }
  // Codes asked of the left half only. The right half is not checked for them, so a map that has
  // them there as well still passes.
  const std::set<int> leftOnly = {surface::kButtonListSwitch, surface::kButtonWaveformScreen,
                                  surface::kButtonDeckScreen, surface::kButtonPower};
  for (int32_t code = surface::kFirstButtonCode; code <= surface::kLastButtonCode; ++code) {
    // Codes in the range that have no name are gaps and are passed over, as is
    // kButtonBendRelease2. kButtonBendRelease is still required of both halves, and a release
    // option on another button is enough to supply it.
    if (surface::ButtonName(code) == nullptr || code == surface::kButtonBendRelease2) continue;
    EXPECT_TRUE(played.count({surface::BUTTON_A, code})) << "left " << surface::ButtonName(code);
    if (!leftOnly.count(code)) {
      EXPECT_TRUE(played.count({surface::BUTTON_B, code})) << "right " << surface::ButtonName(code);
    }
  }
  // Every lamp with a button of its own shows on that button's LED.
  EXPECT_EQ(map.leds.size(), 36u);
}

}  // namespace
