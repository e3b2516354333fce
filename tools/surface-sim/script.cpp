/*
 * Turns script text into a list of actions: frames to send, pauses and words to print. ParseScript
 * cuts the text into lines and hands them to ParseScriptLine, which picks a branch by the
 * lower-cased first word and appends at most one action. Frames are built by SendAction, except
 * for raw, which sets its bytes itself. No state is kept between calls: results go to the caller's
 * vector and errors to its string.
 */
#include "tools/surface-sim/script.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include "link/protocol.h"

namespace surface_sim {
namespace {

constexpr int32_t kMaxWaitMs = 3600000;  // an hour: anything longer is a typo
// The raw message spells out 1-64 and the wait message 0-3600000, so both texts must follow a
// change of these limits.
constexpr size_t kMaxRawBytes = 64;

std::string Lower(std::string s) {
  // The cast comes first because tolower is undefined for negative values, which a non-ASCII byte
  // in a signed char would be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts a token only if from_chars consumes all of it and the number lies in low..high;
// otherwise *value is left alone. "12x" stops at the x and fails, and a number too long for long
// long comes back as an error. The bounds must fit int32_t, since the result is narrowed without
// another check.
bool ToInt(const std::string& token, int base, long long low, long long high, int32_t* value) {
  long long v = 0;
  const char* begin = token.data();
  const char* end = begin + token.size();
  // from_chars takes a minus sign but no plus, so "+5" is moved past its sign here.
  if (base == 10 && begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, v, base);
  if (ec != std::errc() || ptr != end || begin == end || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A control of one half: its left-half id; the right half adds 128.
struct HalfControl {
  // Must be lower case, since the lookup compares it with a lower-cased word.
  const char* keyword;
  int32_t leftId;
  int32_t low, high;
};
// clang-format off
constexpr HalfControl kHalfControls[] = {
    {"jog", surface::JOG_A, -127, 127},
    {"sample-select", surface::SAMPLE_SELECT_A, -127, 127},
    {"touch", surface::JOG_TOUCH_A, 0, 127},
    {"gain", surface::GAIN_A, 0, 63},
    {"eq-high", surface::EQ_HIGH_A, 0, 63},
    {"eq-mid", surface::EQ_MID_A, 0, 63},
    {"eq-low", surface::EQ_LOW_A, 0, 63},
    {"sample-volume", surface::SAMPLE_VOLUME_A, 0, 63},
    {"pitch", surface::PITCH_A, 0, 63},
    {"channel", surface::CHANNEL_A, 0, 63},
    {"fx1", surface::FX_KNOB1_A, 0, 63},
    {"fx2", surface::FX_KNOB2_A, 0, 63},
};
// clang-format on

// Controls without a half.
struct SingleControl {
  const char* keyword;
  int32_t id;
  int32_t low, high;
};
constexpr SingleControl kSingleControls[] = {
    {"browse", surface::BROWSE, -127, 127},
    {"crossfader", surface::CROSSFADER, 0, 63},
    {"cue-mix", surface::CUE_MIX, 0, 63},
    {"xfader-curve", surface::XFADER_CURVE, 0, 1},
};

// Falls back twice: an id without a name becomes "control ID", and a button code without a name is
// printed as a number, like the value of other controls.
std::string Label(int32_t id, int32_t value) {
  const char* name = surface::ControlName(id);
  std::string label = name ? name : "control " + std::to_string(id);
  if ((id == surface::BUTTON_A || id == surface::BUTTON_B) && surface::ButtonName(value) != nullptr) {
    return label + " " + surface::ButtonName(value);
  }
  return label + " " + std::to_string(value);
}

void Send(std::vector<Action>* actions, int32_t id, int32_t value) { actions->push_back(SendAction(id, value)); }

}  // namespace

// *half is written only on success, so the caller's value survives a bad token.
bool ParseHalf(const std::string& token, int* half) {
  const std::string t = Lower(token);
  if (t == "a") *half = 0;
  else if (t == "b") *half = 1;
  else return false;
  return true;
}

// Tries the token as a number first. One outside the code range goes on to the name search and
// ends as 0 unless a name equals it.
int32_t FindButton(const std::string& token) {
  int32_t code = 0;
  if (ToInt(token, 10, surface::kFirstButtonCode, surface::kLastButtonCode, &code)) return code;
  const std::string name = Lower(token);
  for (int32_t c = surface::kFirstButtonCode; c <= surface::kLastButtonCode; ++c) {
    // The null test must come first: comparing a std::string with a null pointer is undefined.
    if (surface::ButtonName(c) != nullptr && name == surface::ButtonName(c)) return c;
  }
  return 0;
}

// Both outputs are set together, and only on a match, so they mean nothing after a false return.
bool FindNamedControl(const std::string& keyword, int half, bool* hasHalf, NamedControl* control) {
  const std::string k = Lower(keyword);
  for (const HalfControl& c : kHalfControls) {
    if (k != c.keyword) continue;
    *hasHalf = true;
    *control = {c.leftId + half * surface::kRightHalfOffset, c.low, c.high};
    return true;
  }
  for (const SingleControl& c : kSingleControls) {
    if (k != c.keyword) continue;
    *hasHalf = false;
    *control = {c.id, c.low, c.high};
    return true;
  }
  return false;
}

// The id is cut to one byte for the frame while the label uses the full number, so the two agree
// only for ids 0-255.
Action SendAction(int32_t id, int32_t value) {
  Action a;
  const surface::Frame f = surface::SurfaceFrame(static_cast<uint8_t>(id), value);
  a.bytes.assign(f.begin(), f.end());
  a.label = Label(id, value);
  return a;
}

// Each branch checks its arguments before it appends, so a line that fails leaves *actions as it
// was.
bool ParseScriptLine(const std::string& rawLine, std::vector<Action>* actions, std::string* error) {
  std::vector<std::string> words;
  {
    // Without a '#', find gives npos and substr takes the whole line. Reading with >> also drops
    // the '\r' of a CRLF file.
    std::istringstream in(rawLine.substr(0, rawLine.find('#')));
    for (std::string w; in >> w;) words.push_back(w);
  }
  if (words.empty()) return true;
  const std::string keyword = Lower(words[0]);
  const size_t args = words.size() - 1;
  auto fail = [error](const std::string& message) {
    *error = message;
    return false;
  };
  auto needArgs = [&](size_t n, const char* form) {
    if (args == n) return true;
    *error = "'" + keyword + "' takes: " + form;
    return false;
  };

  if (keyword == "say") {
    // The words as written, less the keyword and the blanks around them.
    const std::string text = rawLine.substr(0, rawLine.find('#'));
    // From the inside out: start of the keyword, first blank after it, first character of the
    // text. For "  say Deck A" these are 2, 5 and 6; the last character is at 11, so 6 characters
    // are kept.
    const size_t from = text.find_first_not_of(" \t", text.find_first_of(" \t", text.find_first_not_of(" \t")));
    const size_t to = text.find_last_not_of(" \t\r");
    // With "say " and a '\r' behind it, from finds the '\r', so only the word count shows that
    // there is no text.
    if (args == 0 || from == std::string::npos) return fail("'say' takes the words to print");
    Action a;
    a.kind = Action::kSay;
    a.label = text.substr(from, to + 1 - from);
    actions->push_back(a);
    return true;
  }
  if (keyword == "wait") {
    int32_t ms = 0;
    if (!needArgs(1, "wait MS")) return false;
    if (!ToInt(words[1], 10, 0, kMaxWaitMs, &ms))
      return fail("wait needs milliseconds 0-3600000, not '" + words[1] + "'");
    Action a;
    a.kind = Action::kWait;
    a.waitMs = static_cast<uint32_t>(ms);
    actions->push_back(a);
    return true;
  }
  if (keyword == "control") {
    int32_t id = 0, value = 0;
    if (!needArgs(2, "control ID VALUE")) return false;
    if (!ToInt(words[1], 10, 0, 255, &id)) return fail("control id must be 0-255, not '" + words[1] + "'");
    if (!ToInt(words[2], 10, -127, 127, &value)) return fail("control value must be -127..127, not '" + words[2] + "'");
    Send(actions, id, value);
    return true;
  }
  if (keyword == "button") {
    int half = 0;
    int32_t code = 0;
    if (!needArgs(2, "button A|B CODE|NAME")) return false;
    if (!ParseHalf(words[1], &half)) return fail("half must be A or B, not '" + words[1] + "'");
    if ((code = FindButton(words[2])) == 0)
      return fail("unknown button '" + words[2] + "' (a code 1-43 or a name from --help)");
    Send(actions, half == 0 ? surface::BUTTON_A : surface::BUTTON_B, code);
    return true;
  }
  if (keyword == "model") {
    if (!needArgs(1, "model 720|740")) return false;
    // Compared as text, so "+720" is refused although the numeric commands take a plus sign.
    if (words[1] == "720") Send(actions, surface::MODEL, surface::kModel720);
    else if (words[1] == "740") Send(actions, surface::MODEL, surface::kModel740);
    else return fail("model must be 720 or 740, not '" + words[1] + "'");
    return true;
  }
  if (keyword == "raw") {
    // The bytes bypass SendAction, so nothing is added or corrected: "raw 55 33" gives exactly
    // 0x55 0x33. The action is appended after the loop, so one bad byte drops the whole line.
    if (args == 0 || args > kMaxRawBytes) return fail("'raw' takes 1-64 hex bytes");
    Action a;
    a.label = "raw";
    for (size_t i = 1; i < words.size(); ++i) {
      int32_t byte = 0;
      // The length test stops run-together bytes such as "0055", which would pass the range check
      // as 0x55.
      if (words[i].size() > 2 || !ToInt(words[i], 16, 0, 255, &byte)) return fail("not a hex byte: '" + words[i] + "'");
      a.bytes.push_back(static_cast<uint8_t>(byte));
    }
    actions->push_back(a);
    return true;
  }
  bool hasHalf = false;
  NamedControl c;
  // Looked up for half 0, because only the table tells whether a half is expected at all; the
  // right half's offset is added when the frame is sent.
  if (!FindNamedControl(keyword, 0, &hasHalf, &c)) return fail("unknown command '" + words[0] + "'");
  int half = 0;
  int32_t value = 0;
  if (!needArgs(hasHalf ? 2 : 1, hasHalf ? "A|B VALUE" : "VALUE")) return false;
  if (hasHalf && !ParseHalf(words[1], &half)) return fail("half must be A or B, not '" + words[1] + "'");
  const std::string& text = words[hasHalf ? 2 : 1];
  if (!ToInt(text, 10, c.low, c.high, &value))
    return fail(keyword + " takes " + std::to_string(c.low) + ".." + std::to_string(c.high) + ", not '" + text + "'");
  // half is still 0 for a control without one, so its id passes unchanged. "pitch B 40" has half 1
  // and sends 40 on PITCH_A plus the offset.
  Send(actions, c.id + half * surface::kRightHalfOffset, value);
  return true;
}

// Appends to *actions without clearing it and stops at the first bad line. The actions of the
// lines before it stay in the vector, so a caller must not run them after a false return.
bool ParseScript(const std::string& text, const std::string& name, std::vector<Action>* actions, std::string* error) {
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines count too, so the number matches the one an editor shows.
    ++number;
    const size_t before = actions->size();
    std::string problem;
    if (!ParseScriptLine(line, actions, &problem)) {
      *error = name + ":" + std::to_string(number) + ": " + problem;
      return false;
    }
    // ParseScriptLine does not know its line number, so whatever it added from index before
    // onwards is stamped here.
    for (size_t i = before; i < actions->size(); ++i) (*actions)[i].line = number;
  }
  return true;
}

std::string ScriptHelp() {
  std::string help =
      "Script lines (one control per line, '#' starts a comment):\n"
      "  button A|B CODE|NAME     a button by code 1-43 or by name (below)\n"
      "  control ID VALUE         any id 0-255 with a value -127..127\n"
      "  wait MS                  pause, in milliseconds (counted from the script's start,\n"
      "                           so a late control never delays the ones after it)\n"
      "  say WORDS                print the words when the script gets there\n"
      "  model 720|740            the surface reports its model\n"
      "  raw HEX...               bytes as they are, e.g. 'raw 55 33' (a broken frame)\n"
      "  jog A|B STEPS            jog wheel, -127..127\n"
      "  touch A|B 0|1            jog wheel touch sensor\n"
      "  sample-select A|B STEPS  sample-slot cursor, -127..127\n"
      "  browse STEPS             list encoder, -127..127\n"
      "  gain, eq-high, eq-mid, eq-low, sample-volume, pitch, channel, fx1, fx2:\n"
      "      NAME A|B VALUE       knob or fader of a half, 0-63 (32 = centre)\n"
      "  crossfader VALUE         0-63 (0 = deck A)\n"
      "  cue-mix VALUE            headphone cue knob, 0-63\n"
      "  xfader-curve 0|1         crossfader curve switch\n"
      "Button names:";
  for (int32_t c = surface::kFirstButtonCode; c <= surface::kLastButtonCode; ++c) {
    if (surface::ButtonName(c) == nullptr) continue;
    // The row breaks before codes 1, 7, 13 and so on, which gives six to a row where every code
    // has a name.
    help += (c % 6 == 1 ? "\n  " : " ") + std::to_string(c) + "=" + surface::ButtonName(c);
  }
  return help + "\n";
}

}  // namespace surface_sim
