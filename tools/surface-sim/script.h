// The virtual surface's script language: one control per line, '#' starts a
// comment, keywords in any case. A whole script is checked before anything is
// sent, so a typo never leaves a console half-driven.
//
//   button A 34 | button B play    a button of a half, by code or name
//   control 61 -5                  any id 0-255 with a signed value -127..127
//   wait 500                       milliseconds
//   pitch A 40, channel B 63, ...  faders and knobs by name, 0-63
//   jog A -3, touch A 1, browse -1, sample-select B 1, model 740, ...
//   raw 55 33                      bytes as they are (hex), for line faults
//   say Deck A starts              words printed when the script gets there
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace surface_sim {

struct Action {
  enum Kind { kSend, kWait, kSay };
  Kind kind = kSend;
  std::vector<uint8_t> bytes;  // kSend: what goes on the line
  std::string label;           // kSend: readable form ("BUTTON_A play"); kSay: the words
  uint32_t waitMs = 0;         // kWait
  int line = 0;                // 1-based line of the script
};

// Parses one line; blank and comment lines add nothing.
// Returns: false with *error naming the problem (without the line number).
bool ParseScriptLine(const std::string& line, std::vector<Action>* actions, std::string* error);

// Parses a whole script. Returns: false with *error = "NAME:LINE: problem" for the first bad line.
bool ParseScript(const std::string& text, const std::string& name, std::vector<Action>* actions, std::string* error);

// The forms of the language, for --help.
std::string ScriptHelp();

// The language's names, shared with the MIDI map file.
// A knob, fader, wheel or switch: its surface id and the values it takes.
struct NamedControl {
  int32_t id = 0;
  int32_t low = 0, high = 0;
};
// Looks up a control keyword ("pitch", "browse", in any case) on `half` (0 A,
// 1 B; unused by controls without a half). Returns: false for an unknown
// keyword; *hasHalf tells whether the keyword takes a half.
bool FindNamedControl(const std::string& keyword, int half, bool* hasHalf, NamedControl* control);
// "A" or "B" in any case. Returns: false for anything else.
bool ParseHalf(const std::string& token, int* half);
// A button by its code (1-43) or name. Returns: its code, or 0 for neither.
int32_t FindButton(const std::string& token);
// The frame that sends `value` on control `id`, labelled as a script line's ("PITCH_A 40").
Action SendAction(int32_t id, int32_t value);

}  // namespace surface_sim
