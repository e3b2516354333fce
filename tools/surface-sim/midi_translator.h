// Plays the surface from a MIDI controller by its map: each channel message
// becomes the surface frames it stands for, and the surface's lamp bytes (as
// the console last set them) become LED messages back to the controller.
//
//   buttons    a press sends the button's code, a release its release code
//   switches   1 on a press or any value above 0, 0 on a release or 0
//   faders     0-127 (or 0-16383 from a 14-bit pair or a pitch bend) scaled to
//              0-63 with rounding (64 -> 32, the centre); a value that scales
//              to the one sent last sends nothing, so a 14-bit fader does not
//              flood the line with repeats
//   wheels     each message's signed steps times the sensitivity, the
//              fraction carried to the next message, at most 127 steps a frame
//
// Thread: one owner thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/surface-sim/midi_map.h"
#include "tools/surface-sim/midi_parser.h"
#include "tools/surface-sim/script.h"

namespace surface_sim {

class MidiTranslator {
 public:
  explicit MidiTranslator(MidiMap map);

  // Appends to *sends the frames `message` stands for (none when it changes
  // nothing). Returns: false when the map has no line for it.
  bool Translate(const MidiMessage& message, std::vector<Action>* sends);

  // Appends to *bytes an LED message for each mapped lamp whose state in
  // `lampBytes` (surface::kLampBytes of them) differs from what its LED was
  // last told, or for every one with `all`.
  void Leds(const uint8_t* lampBytes, bool all, std::vector<uint8_t>* bytes);

  const MidiMap& map() const { return map_; }

 private:
  struct State {
    int lastSent = -1;  // faders: the 0-63 value sent last
    int msb = 0;        // 14-bit pairs: the high 7 bits
    bool lsbSeen = false;
    double carry = 0;  // wheels: the fraction of a step not sent yet
  };
  static constexpr int16_t kUnmapped = -1;
  // The input of a message: [source][channel][number] -> index into map_.inputs
  // (a 14-bit pair's low controller points at its fader too).
  void Index(MidiSource source, int channel, int number, int input);
  void Absolute(const MidiInput& in, State& state, int raw, int rawMax, std::vector<Action>* sends);

  MidiMap map_;
  std::vector<State> states_;
  std::vector<int8_t> ledShown_;  // per LED: -1 never told, 0 off, 1 on
  int16_t index_[3][16][128];
};

}  // namespace surface_sim
