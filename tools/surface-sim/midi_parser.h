// MIDI bytes to channel messages, one byte at a time, as a controller's
// stream arrives (a raw MIDI device, a pseudo-terminal).
//
// It keeps running status (data bytes after a message reuse its status), lets
// system real-time bytes (0xF8-0xFF: clock, start, stop, active sensing) pass
// anywhere, even inside a message, without disturbing it, and skips SysEx
// (0xF0 ... 0xF7) and the other system messages. A note-on with velocity 0 is
// a note-off. Data bytes with no status to belong to are dropped.
//
// Thread: one owner thread. No allocation.
#pragma once

#include <cstdint>

namespace surface_sim {

struct MidiMessage {
  enum Kind : uint8_t { kNoteOff, kNoteOn, kPolyPressure, kControl, kProgram, kChannelPressure, kPitchBend };
  Kind kind = kNoteOff;
  uint8_t channel = 0;  // 0-15 (shown to people as 1-16)
  uint8_t number = 0;   // note, controller, program or pressure; 0 for pitch bend
  uint16_t value = 0;   // velocity or controller value 0-127; pitch bend 0-16383 (8192 = centre)
};

class MidiParser {
 public:
  // Takes one byte. Returns: true with *message set when it completes a channel message.
  bool Feed(uint8_t byte, MidiMessage* message);

 private:
  uint8_t status_ = 0;  // status the next data bytes belong to (0: none, they are dropped)
  uint8_t data_[2] = {};
  int count_ = 0;         // data bytes of the current message so far
  bool inSysEx_ = false;  // between 0xF0 and its end
};

}  // namespace surface_sim
