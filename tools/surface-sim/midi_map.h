// A MIDI controller's map: which note or controller works which surface
// control, and which LED message shows which surface lamp. Plain text, one
// line per control, '#' starts a comment, keywords in any case, channels
// 1-16, numbers 0-127 in decimal or 0x hex:
//
//   CONTROL            SOURCE        OPTIONS
//   button A play      note 1 0x00                     a press sends the button's code
//   button A bend-up   note 1 0x14   release bend-release   (and a release another code)
//   touch A            note 1 0x36                     on 1, off 0 (also xfader-curve)
//   pitch A            cc 1 0x00     lsb 0x20 invert   0-127 (or 14 bits) scaled to 0-63
//   crossfader         bend 3                          a pitch bend: 14 bits
//   jog A              cc 1 0x30     twos sens 2       relative: twos or offset64
//   lamp A play        note 1 0x00   on 127 off 0      an LED: note velocity or cc value
//
// The control names are the script's (surface-sim --help). The whole file is
// checked before anything starts; a bad line is refused with its number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/surface-sim/midi_parser.h"
#include "tools/surface-sim/script.h"

namespace surface_sim {

enum class MidiSource : uint8_t { kNote, kControl, kPitchBend };

struct MidiInput {
  enum Kind : uint8_t {
    kButton,    // press: `value` (a button code); release: `releaseValue` when not 0
    kSwitch,    // on: 1, off: 0 (jog touch, crossfader curve)
    kAbsolute,  // a fader or knob: 0-127 or 0-16383 scaled to 0-63
    kRelative,  // a wheel or encoder: signed steps
  };
  enum Encoding : uint8_t { kTwosComplement, kOffset64 };

  Kind kind = kButton;
  MidiSource source = MidiSource::kNote;
  uint8_t channel = 0;                  // 0-15
  uint8_t number = 0;                   // note or controller; 0 for pitch bend
  int lsb = -1;                         // kAbsolute from a cc: the controller of the low 7 bits, -1 for none
  bool invert = false;                  // kAbsolute: the top of the travel is 0
  Encoding encoding = kTwosComplement;  // kRelative
  double sensitivity = 1;               // kRelative: surface steps per MIDI step
  uint8_t id = 0;                       // surface control id
  int32_t value = 0;                    // kButton: its code
  int32_t releaseValue = 0;             // kButton: the code a release sends (0: none)
  int line = 0;                         // 1-based line of the map
};

struct MidiLed {
  int32_t lamp = 0;                       // surface lamp number (0-36, 100-136)
  MidiSource source = MidiSource::kNote;  // a note-on with a velocity, or a controller value
  uint8_t channel = 0;
  uint8_t number = 0;
  uint8_t on = 127, off = 0;
  int line = 0;
};

struct MidiMap {
  std::vector<MidiInput> inputs;
  std::vector<MidiLed> leds;
};

// Parses a whole map. Returns: false with *error = "NAME:LINE: problem" for the first bad line.
bool ParseMidiMap(const std::string& text, const std::string& name, MidiMap* map, std::string* error);
// Reads and parses the file at `path` (at most 1 MiB). Returns: false with *error set.
bool LoadMidiMap(const std::string& path, MidiMap* map, std::string* error);

// What kind of input a surface control is, by the values it reports.
MidiInput::Kind ControlKind(const NamedControl& control);
// A lamp of `half` (0 A, 1 B) by its name ("play", "hot-cue-1"). Returns: its number, or -1.
int32_t LampByName(int half, const std::string& name);

// The map line of an input for the control named `control` ("pitch A"), as ParseMidiMap reads it.
std::string MidiInputLine(const std::string& control, const MidiInput& input);
// The map line of an LED.
std::string MidiLedLine(const MidiLed& led);
// A message as the map names its source, for people: "note 1 0x0b on 127", "cc 1 0x07 = 100", "bend 3 = 8192".
std::string DescribeMidi(const MidiMessage& message);

// The forms of the file, for --help.
std::string MidiMapHelp();

}  // namespace surface_sim
