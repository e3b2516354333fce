#include "tools/surface-sim/midi_parser.h"

namespace surface_sim {
namespace {

constexpr uint8_t kFirstRealTime = 0xF8;  // 0xF8-0xFF are single bytes that may come anywhere
constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;

// Data bytes that follow a status byte: channel messages by their high
// nibble, system common messages by the whole byte (quarter frame and song
// select take one, song position two, tune request and the undefined none).
int DataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default: return 2;
  }
}

}  // namespace

bool MidiParser::Feed(uint8_t byte, MidiMessage* message) {
  if (byte >= kFirstRealTime) return false;
  if (byte & 0x80) {
    // Any other status ends a SysEx (a lost 0xF7 must not swallow the stream)
    // and a message left unfinished.
    inSysEx_ = byte == kSysExStart;
    count_ = 0;
    // System messages end running status; their data bytes are read and dropped.
    status_ = byte == kSysExStart || byte == kSysExEnd || DataBytes(byte) == 0 ? 0 : byte;
    return false;
  }
  if (inSysEx_ || status_ == 0) return false;
  data_[count_++] = byte;
  if (count_ < DataBytes(status_)) return false;
  count_ = 0;
  const uint8_t status = status_;
  if (status >= kSysExStart) {
    status_ = 0;
    return false;
  }
  message->channel = status & 0x0F;
  message->number = data_[0];
  message->value = data_[1];
  switch (status & 0xF0) {
    case 0x80: message->kind = MidiMessage::kNoteOff; break;
    case 0x90: message->kind = data_[1] == 0 ? MidiMessage::kNoteOff : MidiMessage::kNoteOn; break;
    case 0xA0: message->kind = MidiMessage::kPolyPressure; break;
    case 0xB0: message->kind = MidiMessage::kControl; break;
    case 0xC0:
      message->kind = MidiMessage::kProgram;
      message->value = 0;
      break;
    case 0xD0:
      message->kind = MidiMessage::kChannelPressure;
      message->value = data_[0];
      message->number = 0;
      break;
    default:  // 0xE0: LSB first, then MSB
      message->kind = MidiMessage::kPitchBend;
      message->number = 0;
      message->value = static_cast<uint16_t>(data_[1] << 7 | data_[0]);
      break;
  }
  return true;
}

}  // namespace surface_sim
