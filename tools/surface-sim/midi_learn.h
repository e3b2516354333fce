// MIDI learn: asks for each surface control in turn ("move the left pitch
// fader") and makes the map from what the controller sends meanwhile.
//
// What arrived tells the kind: a note, or a controller with one value and 0,
// pressed and let go is a button; a pitch bend, or a controller whose
// number + 32 came along (MSB and LSB), is a 14-bit fader; a controller
// repeating small steps around 0/128 or around 64 is a relative encoder (two's
// complement or offset-64); one that sweeps through values is a fader or
// knob. A button is taken when it is let go; a fader or wheel once it has been
// still for kQuietMs. What does not fit the control asked for is refused with
// the reason, and the same control is asked again. Notes and controllers
// learnt already are left out, so a wheel's touch sensor does not spoil the
// wheel's turn. The map's LEDs are guessed: a lamp with a button of its name
// is lit by the message of that button.
//
// Thread: one owner thread.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "tools/surface-sim/midi_map.h"
#include "tools/surface-sim/midi_parser.h"

namespace surface_sim {

class MidiLearner {
 public:
  static constexpr double kQuietMs = 800;  // a person moving a fader never pauses this long mid-way

  MidiLearner();

  // What is asked now, e.g. "move the left pitch fader"; empty when done.
  std::string Prompt() const;
  // Counts the times a control was asked (again): show Prompt() when it changes.
  int Asked() const { return asked_; }
  bool Done() const { return step_ >= steps_.size(); }

  // Takes a message that arrived at `nowMs` (any steady clock).
  // Returns: lines to show (what was learnt, or why it was refused).
  std::vector<std::string> Feed(const MidiMessage& message, double nowMs);
  // Takes a fader or wheel once it has been still for kQuietMs.
  std::vector<std::string> Tick(double nowMs);
  // When Tick wants to look next, or a negative number for never.
  double DeadlineMs() const;

  void Skip();    // on to the next control
  void Finish();  // no more controls

  int Learnt() const { return static_cast<int>(learnt_.size()); }
  // The map of what was learnt, with a heading of comments; `device` is named in it.
  std::string MapText(const std::string& device) const;

 private:
  struct Step {
    std::string control;  // as a map line names it: "pitch A", "button B play"
    std::string prompt;
    MidiInput::Kind kind;
    uint8_t id;
    int32_t code;  // buttons
  };
  // What one note, controller or pitch bend sent while this control was asked.
  struct Seen {
    MidiSource source;
    uint8_t channel, number;
    std::vector<int> values;  // controllers and bends; notes: velocities (0 for off)
    bool pressed = false, released = false;
  };
  void Conclude(std::vector<std::string>* lines);
  MidiInput InputFrom(const Seen& seen) const;  // for the control asked now
  void TakeButton(const Seen& seen, std::vector<std::string>* lines);
  // `seen`: all that came, where a 14-bit pair's other half is looked up.
  void TakeContinuous(const Seen& source, const std::vector<Seen>& seen, std::vector<std::string>* lines);
  void Take(const MidiInput& input, const std::string& how, std::vector<std::string>* lines);
  void Refuse(const std::string& why, std::vector<std::string>* lines);
  static const Seen* Find(const std::vector<Seen>& seen, MidiSource source, int channel, int number);
  void Next();

  std::vector<Step> steps_;
  size_t step_ = 0;
  int asked_ = 1;
  std::vector<Seen> seen_;
  double lastMs_ = -1;
  std::vector<std::pair<std::string, MidiInput>> learnt_;
  bool used_[3][16][128] = {};
};

// Runs a learning session on `device` and writes the map to `mapPath` (or
// standard output when empty). Keys on standard input (raw, if a terminal):
// Enter or space skips a control, q ends and writes what was learnt.
// Returns: the exit code: 0 written, 1 the device failed, nothing was learnt,
// the map could not be written, or *stop was set (Ctrl-C: nothing written).
int RunMidiLearn(const std::string& device, const std::string& mapPath, const volatile std::sig_atomic_t* stop);

}  // namespace surface_sim
