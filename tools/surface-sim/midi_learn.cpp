/*
 * Walks a fixed list of steps and turns the messages that arrive during each one into a learnt
 * input or a refusal. RunMidiLearn polls the device and the keyboard, hands parsed messages to
 * Feed and the time to Tick. Feed gathers evidence in seen_, and either call can end in Conclude,
 * which picks one source for TakeButton or TakeContinuous. These finish in Take, which moves to
 * the next step, or in Refuse, which stays on it. Feed and Tick must be given times from one
 * clock, since the quiet time is measured between them. MapText finally writes the learnt inputs
 * as map lines.
 */
#include "tools/surface-sim/midi_learn.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "link/lamp_map.h"
#include "link/protocol.h"
#include "tools/surface-sim/midi_device.h"

namespace surface_sim {
namespace {

// Values past this count are dropped, but their messages still renew the quiet time, so a long
// spin keeps its step open while memory stays bounded.
constexpr size_t kMaxValuesKept = 512;  // of one source for one control: far more than a sweep sends
constexpr size_t kMaxSourcesKept = 64;  // a person moves one control, not a whole controller
// Relative encoders send small steps: two's complement near 0 (up) and 128
// (down), offset-64 near 64. 15 steps a message is a fast spin.
constexpr int kMostStepsAMessage = 15;

// A control of each half, asked for in this order; "%s" is "left" or "right".
struct HalfAsk {
  // Has to be a name FindNamedControl knows, as the constructor does not check the lookup. It also
  // becomes the first word of the map line.
  const char* keyword;
  const char* prompt;
};
constexpr HalfAsk kHalfAsks[] = {
    {"jog", "turn the %s jog wheel, both ways"},
    {"touch", "touch the %s jog wheel's top, then let go"},
    {"pitch", "move the %s pitch fader"},
    {"channel", "move the %s channel fader"},
    {"gain", "turn the %s gain knob"},
    {"eq-high", "turn the %s high EQ knob"},
    {"eq-mid", "turn the %s mid EQ knob"},
    {"eq-low", "turn the %s low EQ knob"},
    {"fx1", "turn the %s first effect knob"},
    {"fx2", "turn the %s second effect knob"},
    {"sample-select", "turn the %s sample-slot selector, both ways"},
    {"sample-volume", "turn the %s sample volume knob"},
};
// The buttons of a half, transport first; the last three exist on the left only.
constexpr surface::ButtonCode kButtonOrder[] = {
    surface::kButtonPlayPause,      surface::kButtonCue,          surface::kButtonCuePlay,
    surface::kButtonSync,           surface::kButtonLoad,         surface::kButtonKeyLock,
    surface::kButtonReverse,        surface::kButtonJogMode,      surface::kButtonHotCue1,
    surface::kButtonHotCue2,        surface::kButtonHotCue3,      surface::kButtonHotCueDelete,
    surface::kButtonLoopIn,         surface::kButtonLoopOut,      surface::kButtonReloop,
    surface::kButtonLoopHalve,      surface::kButtonLoopDouble,   surface::kButtonAutoLoop2,
    surface::kButtonAutoLoop4,      surface::kButtonAutoLoop8,    surface::kButtonPitchOn,
    surface::kButtonPitchRange,     surface::kButtonBendUp,       surface::kButtonBendDown,
    surface::kButtonEffectOn,       surface::kButtonEffectSelect, surface::kButtonSamplePlay,
    surface::kButtonSampleRecord,   surface::kButtonAutoPlay,     surface::kButtonBrowserOpen,
    surface::kButtonBrowserBack,    surface::kButtonPower,        surface::kButtonListSwitch,
    surface::kButtonWaveformScreen, surface::kButtonDeckScreen,
};
// The right half's loop stops this many entries early, so left-only buttons have to stay at the
// end of kButtonOrder: its 35 entries give 35 steps on the left and 32 on the right.
constexpr size_t kLeftOnlyButtons = 3;
// Controls without a half, asked for last.
constexpr HalfAsk kSharedAsks[] = {
    {"crossfader", "move the crossfader"},
    {"cue-mix", "turn the headphone cue-mix knob"},
    {"browse", "turn the browse encoder, both ways"},
    {"xfader-curve", "flip the crossfader curve switch, then back"},
};
// A lamp lit by the button of another name.
constexpr struct {
  surface::ButtonCode button;
  const char* lamp;
} kLampOfButton[] = {{surface::kButtonSamplePlay, "sample-playing"}};

std::string Format(const char* pattern, const char* side) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, side);
  return text;
}

// Judges one source by its values. Controller values 127, 0, 127, 0 hold one distinct non-zero
// value and pass; 90, 60, 30, 0 hold three and fail, and so does a lone 0. A note passes whatever
// its velocities, since a pad may be hit harder the second time.
bool ButtonLike(MidiSource source, const std::vector<int>& values) {
  if (source == MidiSource::kNote) return true;
  if (source == MidiSource::kPitchBend) return false;
  // A controller button sends one value pressed and 0 let go; a fader moved
  // down to 0 passes through many.
  std::set<int> pressedValues;
  for (int v : values) {
    if (v != 0) pressedValues.insert(v);
  }
  return pressedValues.size() == 1;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Builds the whole list of questions once: 12 controls and 35 buttons for the left half, 12 and 32
// for the right, then 4 shared controls, 95 steps in all. steps_ does not change afterwards, so
// references to its elements stay valid while step_ moves on.
MidiLearner::MidiLearner() {
  for (int half = 0; half < 2; ++half) {
    const char* side = half == 0 ? "left" : "right";
    const std::string h = half == 0 ? " A" : " B";
    for (const HalfAsk& ask : kHalfAsks) {
      bool hasHalf = false;
      NamedControl c;
      FindNamedControl(ask.keyword, half, &hasHalf, &c);
      steps_.push_back({ask.keyword + h, Format(ask.prompt, side), ControlKind(c), static_cast<uint8_t>(c.id), 0});
    }
    const size_t buttons = std::size(kButtonOrder) - (half == 0 ? 0 : kLeftOnlyButtons);
    for (size_t i = 0; i < buttons; ++i) {
      const int32_t code = kButtonOrder[i];
      // A std::string cannot be made from a null pointer, so a code put in kButtonOrder must have
      // a name.
      std::string words = surface::ButtonName(code);
      std::replace(words.begin(), words.end(), '-', ' ');
      steps_.push_back({"button" + h + " " + surface::ButtonName(code),
                        "press the " + std::string(side) + " " + words + " button, then let go", MidiInput::kButton,
                        static_cast<uint8_t>(half == 0 ? surface::BUTTON_A : surface::BUTTON_B), code});
    }
  }
  for (const HalfAsk& ask : kSharedAsks) {
    bool hasHalf = false;
    NamedControl c;
    FindNamedControl(ask.keyword, 0, &hasHalf, &c);
    steps_.push_back({ask.keyword, ask.prompt, ControlKind(c), static_cast<uint8_t>(c.id), 0});
  }
}

std::string MidiLearner::Prompt() const { return Done() ? std::string() : steps_[step_].prompt; }

// Negative until a first message is recorded, which makes RunMidiLearn poll without a timeout. A
// last message at 5000 ms gives a deadline of 5800, and further recorded ones move it on.
double MidiLearner::DeadlineMs() const { return Done() || seen_.empty() ? -1 : lastMs_ + kQuietMs; }

const MidiLearner::Seen* MidiLearner::Find(const std::vector<Seen>& seen, MidiSource source, int channel, int number) {
  for (const Seen& s : seen) {
    if (s.source == source && s.channel == channel && s.number == number) return &s;
  }
  return nullptr;
}

// Records one message for the current step. Messages from sources learnt already, or of kinds no
// control uses, return before lastMs_ is touched, so a hand resting on a learnt touch sensor
// cannot hold up the quiet time of the wheel it turns.
std::vector<std::string> MidiLearner::Feed(const MidiMessage& m, double nowMs) {
  std::vector<std::string> lines;
  if (Done()) return lines;
  MidiSource source;
  int value = m.value;
  switch (m.kind) {
    case MidiMessage::kNoteOn: source = MidiSource::kNote; break;
    case MidiMessage::kNoteOff:
      source = MidiSource::kNote;
      // A note-off can carry a release velocity of its own; 0 makes it count as a release, just
      // like a note-on with velocity 0.
      value = 0;
      break;
    case MidiMessage::kControl: source = MidiSource::kControl; break;
    case MidiMessage::kPitchBend: source = MidiSource::kPitchBend; break;
    default: return lines;
  }
  const int channel = m.channel & 0x0F, number = m.number & 0x7F;
  if (used_[static_cast<int>(source)][channel][number]) return lines;
  auto it = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
    return s.source == source && s.channel == channel && s.number == number;
  });
  Seen* seen = it == seen_.end() ? nullptr : &*it;
  if (seen == nullptr) {
    if (seen_.size() >= kMaxSourcesKept) return lines;
    seen_.push_back({source, static_cast<uint8_t>(channel), static_cast<uint8_t>(number), {}});
    seen = &seen_.back();
  }
  if (seen->values.size() < kMaxValuesKept) seen->values.push_back(value);
  // A release counts only after a press: a controller sending 0, 127, 0 is let go at the third
  // message, not the first. Both flags are kept up even when values is full.
  if (source != MidiSource::kPitchBend && value > 0) seen->pressed = true;
  if (source != MidiSource::kPitchBend && value == 0 && seen->pressed) seen->released = true;
  lastMs_ = nowMs;
  // A button is taken as soon as it is let go.
  const MidiInput::Kind kind = steps_[step_].kind;
  // A fader pulled down through 3, 2, 0 also sets released, so ButtonLike has to agree; if it does
  // not, the step waits for Tick. Steps for faders and wheels never conclude here, because only
  // silence shows that a movement has ended.
  if ((kind == MidiInput::kButton || kind == MidiInput::kSwitch) && seen->released &&
      ButtonLike(source, seen->values)) {
    Conclude(&lines);
  }
  return lines;
}

std::vector<std::string> MidiLearner::Tick(double nowMs) {
  std::vector<std::string> lines;
  const double deadline = DeadlineMs();
  if (deadline >= 0 && nowMs >= deadline) Conclude(&lines);
  return lines;
}

void MidiLearner::Conclude(std::vector<std::string>* lines) {
  const Step& step = steps_[step_];
  // The evidence moves into a local because Take reaches Next, which clears seen_ while s or best
  // still points into the list. Emptying seen_ here also lets a refused control start afresh.
  const std::vector<Seen> seen = std::move(seen_);
  seen_.clear();
  if (step.kind == MidiInput::kButton || step.kind == MidiInput::kSwitch) {
    for (const Seen& s : seen) {
      // A release is not required: Tick concludes a button held longer than kQuietMs while it is
      // still down. Its later release then finds the source in used_ and is dropped by Feed.
      if (s.pressed && ButtonLike(s.source, s.values)) {
        TakeButton(s, lines);
        return;
      }
    }
    Refuse("that was a fader, knob or wheel, not a button; " + step.prompt, lines);
    return;
  }
  // The source that sent most, leaving out the LSB half of a 14-bit pair.
  const Seen* best = nullptr;
  for (const Seen& s : seen) {
    if (s.source == MidiSource::kNote) continue;
    if (s.source == MidiSource::kControl && s.number >= 32) {
      // With controllers 7 and 39 seen on one channel, 39 is left out however many values it sent,
      // since 39 - 32 = 7; TakeContinuous finds it again from 7. A controller 39 without 7 stays
      // in the running.
      if (Find(seen, MidiSource::kControl, s.channel, s.number - 32) != nullptr) continue;
    }
    if (best == nullptr || s.values.size() > best->values.size()) best = &s;
  }
  if (best == nullptr) {
    Refuse("that was a button or pad, not a fader, knob or wheel; " + step.prompt, lines);
    return;
  }
  TakeContinuous(*best, seen, lines);
}

// Joins the source that moved to the step being asked, so it has to run before Take advances
// step_.
MidiInput MidiLearner::InputFrom(const Seen& s) const {
  const Step& step = steps_[step_];
  MidiInput in;
  in.kind = step.kind;
  in.source = s.source;
  in.channel = s.channel;
  in.number = s.number;
  in.id = step.id;
  in.value = step.code;
  return in;
}

void MidiLearner::TakeButton(const Seen& s, std::vector<std::string>* lines) {
  const Step& step = steps_[step_];
  MidiInput in = InputFrom(s);
  // A bend button bends while held: its release ends the bend.
  if (step.code == surface::kButtonBendUp || step.code == surface::kButtonBendDown)
    in.releaseValue = surface::kButtonBendRelease;
  Take(in, s.source == MidiSource::kNote ? "a note" : "a controller: pressed above 0, let go 0", lines);
}

void MidiLearner::TakeContinuous(const Seen& s, const std::vector<Seen>& seen, std::vector<std::string>* lines) {
  const Step& step = steps_[step_];
  const bool relative = step.kind == MidiInput::kRelative;
  MidiInput in = InputFrom(s);
  if (s.source == MidiSource::kPitchBend) {
    if (relative) {
      Refuse("that was a pitch bend (a fader), not a wheel or endless encoder; " + step.prompt, lines);
      return;
    }
    Take(in, "a pitch bend, 14 bits", lines);
    return;
  }
  // This has to come before the values are judged: the MSB of a slow 14-bit fader repeats while
  // its LSB counts, and 64, 64, 65 would pass for an offset-64 encoder.
  if (s.number < 32 && Find(seen, MidiSource::kControl, s.channel, s.number + 32) != nullptr) {
    if (relative) {
      Refuse("that was a 14-bit fader, not a wheel or endless encoder; " + step.prompt, lines);
      return;
    }
    in.lsb = s.number + 32;
    Take(in, "a 14-bit fader: MSB and LSB", lines);
    return;
  }
  const std::set<int> distinct(s.values.begin(), s.values.end());
  bool twos = true, offset = true, repeats = false;
  for (size_t i = 0; i < s.values.size(); ++i) {
    // The first test admits 1-15 and 113-127, the second 49-79. These ranges do not overlap and a
    // source has at least one value, so both cannot hold at the end, and looking at twos alone
    // picks the encoding.
    const int v = s.values[i];
    twos = twos && ((v >= 1 && v <= kMostStepsAMessage) || (v >= 128 - kMostStepsAMessage && v <= 127));
    offset = offset && std::abs(v - 64) <= kMostStepsAMessage;
    repeats = repeats || (i > 0 && v == s.values[i - 1]);
  }
  // A fader or knob sends a value when it changes, so never one twice running.
  const bool relativeLike = (twos || offset) && (repeats || distinct.size() * 2 <= s.values.size());
  // Steps 1, 1, 2, 127 repeat a value, so they are relative; 65, 63, 65, 63 are too, with 2
  // distinct values in 4 messages. A fader crossing its middle with 62, 63, 64, 65 fits the offset
  // range as well, but its 4 distinct values in 4 messages make it absolute.
  const bool absoluteLike = !relativeLike && distinct.size() >= 3;
  if (relative && relativeLike) {
    in.encoding = twos ? MidiInput::kTwosComplement : MidiInput::kOffset64;
    Take(in, twos ? "a relative encoder, two's complement" : "a relative encoder, offset-64", lines);
    return;
  }
  if (!relative && absoluteLike) {
    Take(in, "a fader or knob", lines);
    return;
  }
  if (relative && absoluteLike) {
    Refuse("that sends absolute values (a fader or knob), not the steps of a wheel or endless encoder; " + step.prompt,
           lines);
  } else if (!relative && relativeLike) {
    Refuse("that sends the steps of an endless encoder, not a fader's or knob's place; " + step.prompt, lines);
  } else {
    // Two different values such as 20 and 21 end here: they are no encoder steps, and a sweep
    // needs three distinct values.
    Refuse("too little came to tell what it is; " + step.prompt + " further", lines);
  }
}

// Accepted controls of every kind are committed here. Both numbers of a 14-bit pair are marked
// used, or the LSB could turn up as evidence for a later control.
void MidiLearner::Take(const MidiInput& input, const std::string& how, std::vector<std::string>* lines) {
  const Step& step = steps_[step_];
  MidiInput in = input;
  in.line = 0;
  learnt_.push_back({step.control, in});
  used_[static_cast<int>(in.source)][in.channel][in.number] = true;
  if (in.lsb >= 0) used_[static_cast<int>(in.source)][in.channel][in.lsb] = true;
  lines->push_back("learnt " + MidiInputLine(step.control, in) + "  (" + how + ")");
  Next();
}

// Leaves step_ alone; the higher count is what makes RunMidiLearn print a prompt for the same
// control again.
void MidiLearner::Refuse(const std::string& why, std::vector<std::string>* lines) {
  lines->push_back(why);
  ++asked_;
}

// Drops anything half gathered, so that after a skip it is not judged against the next control.
void MidiLearner::Next() {
  seen_.clear();
  if (!Done()) ++step_;
  ++asked_;
}

void MidiLearner::Skip() { Next(); }

void MidiLearner::Finish() {
  seen_.clear();
  step_ = steps_.size();
}

// Writes the inputs in the order learnt, then the lamps. Since used_ lets a source be learnt only
// once, the text names no source twice, which ParseMidiMap would refuse.
std::string MidiLearner::MapText(const std::string& device) const {
  std::string text = "# A map learnt by surface-sim --learn from " + device +
                     ".\n"
                     "# The lamp lines are a guess: each lamp lit by the note or controller of\n"
                     "# its button, velocity 127 on and 0 off. Change or remove the ones your\n"
                     "# controller lights otherwise (surface-sim --map-help tells the forms).\n\n";
  std::vector<MidiLed> leds;
  for (const auto& [control, in] : learnt_) {
    text += MidiInputLine(control, in) + "\n";
    if (in.kind != MidiInput::kButton) continue;
    const int half = in.id == surface::BUTTON_B ? 1 : 0;
    std::string lampName = surface::ButtonName(in.value);
    for (const auto& pair : kLampOfButton) {
      if (pair.button == in.value) lampName = pair.lamp;
    }
    const int32_t lamp = LampByName(half, lampName);
    if (lamp >= 0) leds.push_back({lamp, in.source, in.channel, in.number, 127, 0, 0});
  }
  if (!leds.empty()) text += "\n";
  for (const MidiLed& led : leds) text += MidiLedLine(led) + "\n";
  return text;
}

int RunMidiLearn(const std::string& device, const std::string& mapPath, const volatile std::sig_atomic_t* stop) {
  MidiDevice midi;
  std::string error;
  if (!midi.Open(device, &error)) {
    std::fprintf(stderr, "surface-sim: %s\n", error.c_str());
    return 1;
  }
  // With the map going to standard output, the talk goes to standard error.
  std::FILE* talk = mapPath.empty() ? stderr : stdout;
  auto say = [talk](const std::string& line) {
    std::fprintf(talk, "learn: %s\n", line.c_str());
    std::fflush(talk);
  };
  say("learning from " + device +
      ". Move each control asked for: a fader or knob through its range, a wheel both ways; press a button and let "
      "go. Enter or space skips a control, q ends and writes the map.");
  MidiParser parser;
  MidiLearner learner;
  // Differs from the learner's starting count of 1, so the first prompt is shown before the first
  // poll.
  int asked = 0;
  bool keys = true;
  while (!*stop && !learner.Done()) {
    if (learner.Asked() != asked) {
      asked = learner.Asked();
      say(learner.Prompt());
    }
    const double deadline = learner.DeadlineMs();
    // Rounded up, because a remainder of 0.4 ms cut to 0 would spin until the deadline; kept from
    // going below 0, because poll takes a negative timeout as waiting without end.
    const int timeoutMs = deadline < 0 ? -1 : static_cast<int>(std::max(0.0, std::ceil(deadline - NowMs())));
    // poll ignores a negative descriptor, so standard input that has ended is taken out instead of
    // reporting itself ready in every round.
    pollfd fds[2] = {{midi.PollFd(), POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) < 0) {
      if (errno == EINTR) continue;
      std::perror("surface-sim: poll");
      return 1;
    }
    // Any event counts, not just POLLIN, so a hang-up or an error also gets to Read, which can
    // report the device gone.
    if (fds[0].revents) {
      uint8_t buffer[1024];
      const int got = midi.Read(buffer, sizeof buffer, &error);
      if (got < 0) {
        std::fprintf(stderr, "surface-sim: the MIDI device %s went away: %s\n", device.c_str(), error.c_str());
        return 1;
      }
      for (int i = 0; i < got; ++i) {
        MidiMessage m;
        if (!parser.Feed(buffer[i], &m)) continue;
        for (const std::string& line : learner.Feed(m, NowMs())) say(line);
      }
    }
    if (fds[1].revents) {
      char key = 0;
      if (read(STDIN_FILENO, &key, 1) != 1) {
        keys = false;  // no more keys: learning goes on from the controller alone
      } else if (key == '\n' || key == '\r' || key == ' ') {
        say("skipped");
        learner.Skip();
      } else if (key == 'q') {
        learner.Finish();
      }
    }
    // Runs in every round, not just after a timeout, since messages from learnt sources can keep
    // poll from timing out.
    for (const std::string& line : learner.Tick(NowMs())) say(line);
  }
  if (*stop) {
    say("stopped; no map written");
    return 1;
  }
  if (learner.Learnt() == 0) {
    say("nothing was learnt; no map written");
    return 1;
  }
  const std::string text = learner.MapText(device);
  if (mapPath.empty()) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // Written beside and renamed, so a failed write never leaves half a map.
  const std::string temporary = mapPath + ".part";
  std::error_code renamed;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open or write leaves the stream failed, so this one test covers them too. The
    // block's end closes the file before the rename.
    if (!out.flush()) {
      std::fprintf(stderr, "surface-sim: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, mapPath, renamed);
  if (renamed) {
    std::fprintf(stderr, "surface-sim: cannot write %s: %s\n", mapPath.c_str(), renamed.message().c_str());
    // The remove overwrites renamed with its own result, so the message has to be printed first.
    std::filesystem::remove(temporary, renamed);
    return 1;
  }
  say(std::to_string(learner.Learnt()) + (learner.Learnt() == 1 ? " control" : " controls") +
      " learnt; the map is in " + mapPath);
  return 0;
}

}  // namespace surface_sim
