/*
 * Turns controller messages into surface actions and lamp bytes into LED messages, both driven by
 * one map. The constructor builds a table from source, channel and number to a map line, so
 * Translate finds its input with a single lookup and then acts by the input's kind. Faders and
 * wheels keep state between messages, the last value sent or a fraction left over, in a vector
 * parallel to the map's inputs. Leds keeps a similar record of what each LED was last told.
 */
#include "tools/surface-sim/midi_translator.h"

#include <algorithm>
#include <cmath>

#include "link/lamp_map.h"

namespace surface_sim {
namespace {

constexpr int kFaderTop = 63;            // the surface's faders report 0-63
constexpr int k7BitTop = 127;            // a controller value
constexpr int k14BitTop = 16383;         // (127 << 7) | 127: a 14-bit pair or a pitch bend
constexpr int32_t kMaxFrameSteps = 127;  // a frame's value is sign and 7 bits
constexpr uint8_t kNoteOnStatus = 0x90, kControlStatus = 0xB0;

// Rounds raw / rawMax * 63 to the nearest step: 64 of 127 (a knob's centre) is 32.
int Scale(int raw, int rawMax) { return (raw * 2 * kFaderTop + rawMax) / (2 * rawMax); }

// Twos complement reads 1 as +1 and 127 as -1; offset64 reads 65 as +1 and 63 as -1.
int RelativeSteps(MidiInput::Encoding encoding, int value) {
  return encoding == MidiInput::kTwosComplement ? (value < 64 ? value : value - 128) : value - 64;
}

// Everything that is not a note or controller falls to pitch bend, so Translate must reject the
// other kinds before calling this.
MidiSource SourceOf(MidiMessage::Kind kind) {
  switch (kind) {
    case MidiMessage::kNoteOn:
    case MidiMessage::kNoteOff: return MidiSource::kNote;
    case MidiMessage::kControl: return MidiSource::kControl;
    default: return MidiSource::kPitchBend;
  }
}

}  // namespace

// The vectors are sized from map_, not from the moved-from parameter, which works because map_ is
// declared first.
MidiTranslator::MidiTranslator(MidiMap map)
    : map_(std::move(map)), states_(map_.inputs.size()), ledShown_(map_.leds.size(), -1) {
  std::fill(&index_[0][0][0], &index_[0][0][0] + sizeof index_ / sizeof index_[0][0][0], kUnmapped);
  for (size_t i = 0; i < map_.inputs.size(); ++i) {
    const MidiInput& in = map_.inputs[i];
    Index(in.source, in.channel, in.number, static_cast<int>(i));
    if (in.lsb >= 0) Index(in.source, in.channel, in.lsb, static_cast<int>(i));
  }
}

// A later map line with the same source, channel and number replaces an earlier one.
void MidiTranslator::Index(MidiSource source, int channel, int number, int input) {
  index_[static_cast<int>(source)][channel][number] = static_cast<int16_t>(input);
}

bool MidiTranslator::Translate(const MidiMessage& m, std::vector<Action>* sends) {
  if (m.kind != MidiMessage::kNoteOn && m.kind != MidiMessage::kNoteOff && m.kind != MidiMessage::kControl &&
      m.kind != MidiMessage::kPitchBend) {
    return false;
  }
  const int16_t i = index_[static_cast<int>(SourceOf(m.kind))][m.channel & 0x0F][m.number & 0x7F];
  if (i == kUnmapped) return false;
  const MidiInput& in = map_.inputs[static_cast<size_t>(i)];
  State& state = states_[static_cast<size_t>(i)];
  // A note-off is a release whatever its velocity.
  const bool pressed = m.kind == MidiMessage::kNoteOn || (m.kind == MidiMessage::kControl && m.value > 0);
  switch (in.kind) {
    case MidiInput::kButton:
      if (pressed) sends->push_back(SendAction(in.id, in.value));
      else if (in.releaseValue != 0) sends->push_back(SendAction(in.id, in.releaseValue));
      break;
    case MidiInput::kSwitch: sends->push_back(SendAction(in.id, pressed ? 1 : 0)); break;
    case MidiInput::kAbsolute:
      if (m.kind == MidiMessage::kPitchBend) {
        Absolute(in, state, m.value, k14BitTop, sends);
      } else if (in.lsb < 0) {
        Absolute(in, state, m.value, k7BitTop, sends);
      } else if (m.number == in.number) {
        // MIDI's order is MSB, then LSB; the MSB alone counts only from a
        // controller that has sent no LSB yet (one that sends MSBs alone).
        state.msb = m.value;
        if (!state.lsbSeen) Absolute(in, state, state.msb << 7, k14BitTop, sends);
      } else {
        // Never reset: from here on a high byte is only stored, and the low byte that follows
        // sends the pair, so 64 then 0 gives 8192, which scales to 32.
        state.lsbSeen = true;
        Absolute(in, state, state.msb << 7 | m.value, k14BitTop, sends);
      }
      break;
    case MidiInput::kRelative: {
      const double steps = RelativeSteps(in.encoding, m.value) * in.sensitivity + state.carry;
      // Truncating toward zero treats both directions alike: at sensitivity 0.5, a first -1 sends
      // nothing and carries -0.5, and a second sends -1.
      const double whole = std::trunc(steps);
      state.carry = steps - whole;
      const double most = kMaxFrameSteps;
      const int32_t n = static_cast<int32_t>(std::clamp(whole, -most, most));
      if (n != 0) sends->push_back(SendAction(in.id, n));
      break;
    }
  }
  return true;
}

void MidiTranslator::Absolute(const MidiInput& in, State& state, int raw, int rawMax, std::vector<Action>* sends) {
  // Inverting before scaling makes raw 0 of 127 come out as 63.
  const int value = Scale(in.invert ? rawMax - raw : raw, rawMax);
  // lastSent starts at -1, outside 0-63, so the first position is sent even when it is 0.
  if (value == state.lastSent) return;
  state.lastSent = value;
  sends->push_back(SendAction(in.id, value));
}

void MidiTranslator::Leds(const uint8_t* lampBytes, bool all, std::vector<uint8_t>* bytes) {
  for (size_t i = 0; i < map_.leds.size(); ++i) {
    const MidiLed& led = map_.leds[i];
    surface::LampLocation where;
    if (!surface::FindLamp(led.lamp, &where)) continue;
    const int8_t on = (lampBytes[where.byteIndex] & where.mask) ? 1 : 0;
    // The initial -1 matches neither state, so the first call tells each LED whose lamp is found,
    // dark ones included.
    if (!all && on == ledShown_[i]) continue;
    ledShown_[i] = on;
    const uint8_t status = led.source == MidiSource::kNote ? kNoteOnStatus : kControlStatus;
    bytes->insert(bytes->end(), {static_cast<uint8_t>(status | led.channel), led.number, on ? led.on : led.off});
  }
}

}  // namespace surface_sim
