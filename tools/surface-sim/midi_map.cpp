/*
 * Turns the text of a MIDI map into lists of inputs and lamps, and turns single entries back into
 * lines of the same form. LoadMidiMap reads the file and hands it to ParseMidiMap, which splits
 * each line into words for a LineParser; ParseLed or ParseInput then consumes them from left to
 * right. Parsing stops at the first bad line, and two Taken tables refuse a source or an LED
 * message used twice. MidiInputLine and MidiLedLine write what these parsers read, so a change of
 * syntax has to be made on both sides and in MidiMapHelp.
 */
#include "tools/surface-sim/midi_map.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "link/lamp_map.h"
#include "link/protocol.h"

namespace surface_sim {
namespace {

constexpr size_t kMaxMapBytes = 1 << 20;  // a full two-deck map is a few kilobytes
constexpr double kMinSensitivity = 0.01, kMaxSensitivity = 100;

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A number in decimal or with 0x in hex, within [low, high].
bool ToNumber(const std::string& token, int low, int high, int* value) {
  // A bare "0x" is not taken as hex; it is read as decimal, stops at the x and fails the test that
  // the whole token was used. The same test turns down "12a".
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const char* begin = token.data() + (hex ? 2 : 0);
  const char* end = token.data() + token.size();
  int v = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, v, hex ? 16 : 10);
  if (begin == end || ec != std::errc() || ptr != end || v < low || v > high) return false;
  *value = v;
  return true;
}

const char* SourceWord(MidiSource source) {
  switch (source) {
    case MidiSource::kNote: return "note";
    case MidiSource::kControl: return "cc";
    default: return "bend";
  }
}

// Channels are 0-15 in memory and 1-16 in text, so one is added here and taken off again in
// LineParser::Source. A bend has no number to print.
std::string SourceText(MidiSource source, int channel, int number) {
  char text[32];
  if (source == MidiSource::kPitchBend) {
    std::snprintf(text, sizeof text, "bend %d", channel + 1);
  } else {
    std::snprintf(text, sizeof text, "%s %d 0x%02x", SourceWord(source), channel + 1, number);
  }
  return text;
}

// One line's words and where the parse stands in them.
class LineParser {
 public:
  explicit LineParser(std::vector<std::string> words) : words_(std::move(words)) {}

  bool Done() const { return at_ >= words_.size(); }
  // Past the end this gives an empty string, which no real word can be, since the words come from
  // splitting at white space. A missing word therefore fails in the check of whoever asked for it,
  // and callers need not test Done first.
  std::string Next() { return Done() ? std::string() : words_[at_++]; }
  std::string NextLower() { return Lower(Next()); }

  // The false lets a parser record its message and give up in one return statement.
  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }
  const std::string& error() const { return error_; }

  // "note CH NUM", "cc CH NUM" or "bend CH".
  bool Source(MidiSource* source, uint8_t* channel, uint8_t* number) {
    const std::string word = NextLower();
    if (word == "note") *source = MidiSource::kNote;
    else if (word == "cc") *source = MidiSource::kControl;
    else if (word == "bend") *source = MidiSource::kPitchBend;
    else
      return Fail(word.empty() ? "a MIDI source is missing: 'note CH NUMBER', 'cc CH NUMBER' or 'bend CH'"
                               : "expected 'note CH NUMBER', 'cc CH NUMBER' or 'bend CH', not '" + word + "'");
    // For a bend n stays 0, so each channel has a single bend slot in Taken.
    int ch = 0, n = 0;
    const std::string chText = Next();
    if (!ToNumber(chText, 1, 16, &ch)) return Fail("channel must be 1-16, not '" + chText + "'");
    if (*source != MidiSource::kPitchBend) {
      const std::string nText = Next();
      if (!ToNumber(nText, 0, 127, &n)) return Fail("note or controller must be 0-127, not '" + nText + "'");
    }
    *channel = static_cast<uint8_t>(ch - 1);
    *number = static_cast<uint8_t>(n);
    return true;
  }

  // The value after an option word, 0-127.
  bool Value(const std::string& option, int* value) {
    const std::string text = Next();
    if (!ToNumber(text, 0, 127, value)) return Fail("'" + option + "' takes 0-127, not '" + text + "'");
    return true;
  }

 private:
  std::vector<std::string> words_;
  size_t at_ = 0;
  std::string error_;
};

bool ParseLed(LineParser& p, MidiLed* led) {
  int half = 0;
  // The two words are read in the order they are declared, half before name; swapping the
  // declarators would swap the words.
  const std::string halfText = p.Next(), name = p.Next();
  if (!ParseHalf(halfText, &half)) return p.Fail("half must be A or B, not '" + halfText + "'");
  if ((led->lamp = LampByName(half, name)) < 0)
    return p.Fail("unknown lamp '" + name + "' (the names are in --map-help)");
  if (!p.Source(&led->source, &led->channel, &led->number)) return false;
  if (led->source == MidiSource::kPitchBend) return p.Fail("a lamp is shown by a 'note' or a 'cc', not a 'bend'");
  // Options may come in either order, and a repeated one overrides the earlier: "on 127 on 64"
  // leaves 64.
  while (!p.Done()) {
    const std::string option = p.NextLower();
    int value = 0;
    if (option != "on" && option != "off") return p.Fail("unknown lamp option '" + option + "' (on V, off V)");
    if (!p.Value(option, &value)) return false;
    (option == "on" ? led->on : led->off) = static_cast<uint8_t>(value);
  }
  return true;
}

// Reads the control first, then the source, then the options, because the control's kind decides
// which sources fit and kind and source together decide which options do.
bool ParseInput(LineParser& p, const std::string& keyword, MidiInput* in) {
  int half = 0;
  if (keyword == "button") {
    const std::string halfText = p.Next(), button = p.Next();
    if (!ParseHalf(halfText, &half)) return p.Fail("half must be A or B, not '" + halfText + "'");
    // 0 stands for a name or code that was not found, so it cannot be a button's code.
    if ((in->value = FindButton(button)) == 0)
      return p.Fail("unknown button '" + button + "' (a code 1-43 or a name from --help)");
    in->kind = MidiInput::kButton;
    in->id = static_cast<uint8_t>(half == 0 ? surface::BUTTON_A : surface::BUTTON_B);
  } else {
    bool hasHalf = false;
    NamedControl c;
    // The half is not known yet at this point, so the lookup is made for half 0 and the id is
    // shifted once A or B has been read. MODEL is refused even where the lookup finds it.
    if (!FindNamedControl(keyword, 0, &hasHalf, &c) || c.id == surface::MODEL)
      return p.Fail("unknown control '" + keyword + "' (a name from --help, or 'button' or 'lamp')");
    if (hasHalf) {
      const std::string halfText = p.Next();
      if (!ParseHalf(halfText, &half)) return p.Fail("half must be A or B, not '" + halfText + "'");
    }
    in->kind = ControlKind(c);
    // For a control without a half, half is still 0 and the id stays as it was found.
    in->id = static_cast<uint8_t>(c.id + half * surface::kRightHalfOffset);
  }
  if (!p.Source(&in->source, &in->channel, &in->number)) return false;
  const bool fromNote = in->source == MidiSource::kNote, fromBend = in->source == MidiSource::kPitchBend;
  switch (in->kind) {
    case MidiInput::kButton:
    case MidiInput::kSwitch:
      if (fromBend) return p.Fail("'" + keyword + "' takes a 'note' or a 'cc' (on and off), not a 'bend'");
      break;
    case MidiInput::kAbsolute:
      if (fromNote) return p.Fail("'" + keyword + "' is a fader or knob: it takes a 'cc' or a 'bend', not a 'note'");
      break;
    case MidiInput::kRelative:
      if (fromNote || fromBend) return p.Fail("'" + keyword + "' turns: it takes a relative 'cc'");
      break;
  }
  bool encoded = false;
  while (!p.Done()) {
    const std::string option = p.NextLower();
    // Has to stand before the next branch, which would otherwise accept an lsb for a fader driven
    // by a bend.
    if (option == "lsb" && fromBend) {
      return p.Fail("a 'bend' has 14 bits already; 'lsb' pairs two 'cc's");
    } else if (option == "lsb" && in->kind == MidiInput::kAbsolute) {
      int lsb = 0;
      if (!p.Value(option, &lsb)) return false;
      // Without this check the line would collide with itself in ParseMidiMap, which claims both
      // numbers, and the message would point to the line's own number as the earlier user.
      if (lsb == in->number) return p.Fail("the 'lsb' controller must differ from the fader's own");
      in->lsb = lsb;
    } else if (option == "invert" && in->kind == MidiInput::kAbsolute) {
      in->invert = true;
    } else if ((option == "twos" || option == "offset64") && in->kind == MidiInput::kRelative) {
      in->encoding = option == "twos" ? MidiInput::kTwosComplement : MidiInput::kOffset64;
      // Remembers that an encoding was written, which in->encoding alone cannot show, as it holds
      // some value either way.
      encoded = true;
    } else if (option == "sens" && in->kind == MidiInput::kRelative) {
      const std::string text = p.Next();
      double sens = 0;
      // from_chars also reads "nan", and comparisons with NaN are false; the negated range tests
      // therefore reject it, where sens < kMinSensitivity would let it through.
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), sens);
      if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(sens >= kMinSensitivity) ||
          !(sens <= kMaxSensitivity)) {
        return p.Fail("'sens' takes a factor 0.01-100, not '" + text + "'");
      }
      in->sensitivity = sens;
    } else if (option == "release" && in->kind == MidiInput::kButton) {
      const std::string button = p.Next();
      if ((in->releaseValue = FindButton(button)) == 0)
        return p.Fail("unknown button '" + button + "' after 'release'");
    } else {
      // Indexed by in->kind, so the order of the entries has to follow the enum. The entry for
      // switches is empty because they get the text "it takes none" instead.
      static constexpr const char* kOptions[] = {"release BUTTON", "", "lsb NUMBER, invert", "twos|offset64, sens X"};
      return p.Fail("unknown option '" + option + "' for '" + keyword + "'" +
                    (in->kind == MidiInput::kSwitch ? std::string(" (it takes none)")
                                                    : std::string(" (") + kOptions[in->kind] + ")"));
    }
  }
  // There is no sensible default to fall back on: the byte 127 is one step down in two's
  // complement but 63 steps up in offset-64.
  if (in->kind == MidiInput::kRelative && !encoded)
    return p.Fail("'" + keyword + "' needs its encoding: 'twos' (two's complement) or 'offset64'");
  return true;
}

// Which map line already uses a source (input) or an LED message, keyed by
// kind, channel and number.
class Taken {
 public:
  // Returns: the line that took it first, or 0 (and now it is this line's).
  int Take(MidiSource source, int channel, int number, int line) {
    // Line numbers start at 1, which leaves 0 free to mean unclaimed. A refused claim does not
    // change the owner, so the message can name the first line.
    int& owner = lines_[static_cast<int>(source)][channel][number];
    if (owner != 0) return owner;
    owner = line;
    return 0;
  }

 private:
  int lines_[3][16][128] = {};
};

}  // namespace

// The sign of the range comes first: a control whose low end is below 0 counts steps. Anything
// that is neither that nor one of the three switches is treated as a fader or knob.
MidiInput::Kind ControlKind(const NamedControl& c) {
  if (c.low < 0) return MidiInput::kRelative;  // signed steps
  if (c.id == surface::JOG_TOUCH_A || c.id == surface::JOG_TOUCH_B || c.id == surface::XFADER_CURVE)
    return MidiInput::kSwitch;
  return MidiInput::kAbsolute;
}

// Only the name asked for is lowered, so a lamp can be found only if LampName gives it in lower
// case. MapText uses the -1 to leave out buttons that have no lamp.
int32_t LampByName(int half, const std::string& name) {
  const std::string n = Lower(name);
  for (int32_t lamp = 0; lamp < surface::kLampsPerHalf; ++lamp) {
    if (n == surface::LampName(lamp)) return lamp + half * surface::kRightLampOffset;
  }
  return -1;
}

// Appends to *map as it goes, so after a failure the entries above the bad line may already be in
// it; use the map only when this returns true.
bool ParseMidiMap(const std::string& text, const std::string& name, MidiMap* map, std::string* error) {
  std::istringstream in(text);
  int number = 0;
  // Inputs and lamps are claimed separately, so the note a button sends may also light that
  // button.
  auto taken = std::make_unique<Taken>(), leds = std::make_unique<Taken>();
  auto fail = [&](const std::string& problem) {
    *error = name + ":" + std::to_string(number) + ": " + problem;
    return false;
  };
  for (std::string line; std::getline(in, line);) {
    // Counted before blank and comment lines are passed over, so messages match the line numbers
    // an editor shows.
    ++number;
    std::vector<std::string> words;
    // A '#' ends the line wherever it stands, even inside a word. Without one, find gives npos and
    // substr keeps the whole line. Splitting at white space also drops the carriage return of a
    // file with CRLF ends.
    std::istringstream split(line.substr(0, line.find('#')));
    for (std::string w; split >> w;) words.push_back(w);
    if (words.empty()) continue;
    LineParser p(words);
    const std::string keyword = p.NextLower();
    if (keyword == "lamp") {
      MidiLed led;
      led.line = number;
      if (!ParseLed(p, &led)) return fail(p.error());
      if (const int first = leds->Take(led.source, led.channel, led.number, number))
        return fail(SourceText(led.source, led.channel, led.number) + " lights a lamp already on line " +
                    std::to_string(first));
      map->leds.push_back(led);
      continue;
    }
    MidiInput input;
    input.line = number;
    if (!ParseInput(p, keyword, &input)) return fail(p.error());
    for (const int n : {static_cast<int>(input.number), input.lsb}) {
      if (n < 0) continue;
      if (const int first = taken->Take(input.source, input.channel, n, number))
        return fail(SourceText(input.source, input.channel, n) + " is mapped already on line " + std::to_string(first));
    }
    map->inputs.push_back(input);
  }
  return true;
}

bool LoadMidiMap(const std::string& path, MidiMap* map, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the map '" + path + "'";
    return false;
  }
  // One byte more than allowed is asked for, which tells a file of exactly 1048576 bytes, still
  // accepted, from a larger one without asking for the file's size first.
  std::string text(kMaxMapBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxMapBytes) {
    *error = "the map '" + path + "' is larger than 1 MiB";
    return false;
  }
  return ParseMidiMap(text, path, map, error);
}

// Writes a line that ParseInput reads back to the same input. `control` has to carry the half and,
// for a button, its name, since neither is taken from `input`. Up to 38 characters of it fit in
// head with the space after them; snprintf cuts off more.
std::string MidiInputLine(const std::string& control, const MidiInput& input) {
  char head[40];
  std::snprintf(head, sizeof head, "%-20s ", control.c_str());
  std::string line = head + SourceText(input.source, input.channel, input.number);
  char option[24];
  if (input.lsb >= 0) {
    std::snprintf(option, sizeof option, " lsb 0x%02x", input.lsb);
    line += option;
  }
  if (input.invert) line += " invert";
  if (input.kind == MidiInput::kRelative) {
    // Written even for the default, because ParseInput refuses a relative control without its
    // encoding.
    line += input.encoding == MidiInput::kTwosComplement ? " twos" : " offset64";
    if (input.sensitivity != 1) {
      std::snprintf(option, sizeof option, " sens %g", input.sensitivity);
      line += option;
    }
  }
  if (input.kind == MidiInput::kButton && input.releaseValue != 0) {
    const char* name = surface::ButtonName(input.releaseValue);
    // A code without a name is written as its number, which the map syntax also accepts after
    // release.
    line += " release " + (name ? std::string(name) : std::to_string(input.releaseValue));
  }
  return line;
}

std::string MidiLedLine(const MidiLed& led) {
  const bool right = led.lamp >= surface::kRightLampOffset;
  const std::string control = std::string("lamp ") + (right ? "B " : "A ") + surface::LampName(led.lamp);
  char head[40];
  std::snprintf(head, sizeof head, "%-20s ", control.c_str());
  return head + SourceText(led.source, led.channel, led.number) + " on " + std::to_string(led.on) + " off " +
         std::to_string(led.off);
}

// Notes, controllers and bends start with the same words and 1-based channel as a map source, so
// the "cc 1 0x07" of "cc 1 0x07 = 64" can go into a map line as it stands.
std::string DescribeMidi(const MidiMessage& m) {
  const int ch = m.channel + 1;
  char text[48];
  switch (m.kind) {
    case MidiMessage::kNoteOn: std::snprintf(text, sizeof text, "note %d 0x%02x on %d", ch, m.number, m.value); break;
    case MidiMessage::kNoteOff: std::snprintf(text, sizeof text, "note %d 0x%02x off", ch, m.number); break;
    case MidiMessage::kControl: std::snprintf(text, sizeof text, "cc %d 0x%02x = %d", ch, m.number, m.value); break;
    case MidiMessage::kPitchBend: std::snprintf(text, sizeof text, "bend %d = %d", ch, m.value); break;
    case MidiMessage::kProgram: std::snprintf(text, sizeof text, "program %d %d", ch, m.number); break;
    case MidiMessage::kChannelPressure: std::snprintf(text, sizeof text, "pressure %d = %d", ch, m.value); break;
    case MidiMessage::kPolyPressure:
      std::snprintf(text, sizeof text, "poly-pressure %d 0x%02x = %d", ch, m.number, m.value);
      break;
  }
  return text;
}

std::string MidiMapHelp() {
  std::string help =
      "MIDI map lines (--map FILE; one control per line, '#' starts a comment;\n"
      "channels 1-16, numbers 0-127 in decimal or 0x hex):\n"
      "  button A|B CODE|NAME SOURCE [release CODE|NAME]   a press sends the button (a release another)\n"
      "  touch A|B SOURCE, xfader-curve SOURCE             on 1 while held or on, 0 when let go\n"
      "  NAME [A|B] cc CH NUMBER [lsb NUMBER] [invert]     a fader or knob, 0-127 scaled to 0-63;\n"
      "                                                    with lsb a 14-bit pair (MSB first, then LSB)\n"
      "  NAME [A|B] bend CH [invert]                       the same from a pitch bend (14 bits)\n"
      "      (gain, eq-high, eq-mid, eq-low, sample-volume, pitch, channel, fx1, fx2, crossfader, cue-mix)\n"
      "  jog A|B, sample-select A|B, browse: cc CH NUMBER twos|offset64 [sens X]\n"
      "                                                    a relative encoder: two's complement (1 = +1,\n"
      "                                                    127 = -1) or offset-64 (65 = +1, 63 = -1);\n"
      "                                                    X surface steps per step (0.01-100, default 1)\n"
      "  lamp A|B LAMP note|cc CH NUMBER [on V] [off V]    an LED: a note-on with velocity V or a\n"
      "                                                    controller value V (defaults on 127, off 0)\n"
      "SOURCE is 'note CH NUMBER' (note on = press, note off or velocity 0 = release) or\n"
      "'cc CH NUMBER' (a value above 0 = press, 0 = release).\nLamp names:";
  // The names come from LampName, the same function LampByName searches, so the list cannot drift
  // from what is accepted. A new row starts at lamps 0, 8, 16 and so on.
  for (int32_t lamp = 0; lamp < surface::kLampsPerHalf; ++lamp) {
    help += (lamp % 8 == 0 ? "\n  " : " ") + std::string(surface::LampName(lamp));
  }
  return help + "\n";
}

}  // namespace surface_sim
