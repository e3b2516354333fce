// The connection to a MIDI controller: a raw MIDI device (any character
// device, FIFO or pseudo-terminal carrying MIDI bytes, e.g. /dev/snd/midiC1D0,
// what ALSA gives a USB controller) or, where surface-sim was built with
// alsa-lib and the machine has the ALSA sequencer, a sequencer client by name
// or address ("seq:NAME", "seq:24:0"). Either way MIDI bytes come in and LED
// bytes go out; the sequencer's events are turned into bytes and back.
//
// Thread: one owner thread. Nothing blocks except Write, for at most
// kWriteWaitMs while a full device drains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace surface_sim {

class MidiDevice {
 public:
  static constexpr char kSequencerPrefix[] = "seq:";
  static constexpr int kWriteWaitMs = 50;  // as long as the surface line waits for a stuck console

  MidiDevice();
  ~MidiDevice();
  MidiDevice(const MidiDevice&) = delete;
  MidiDevice& operator=(const MidiDevice&) = delete;

  // Opens `name` for reading, and for writing where it can be written.
  // Returns: false with *error saying why (a sequencer that is not there
  // among them); nothing is left open then.
  bool Open(const std::string& name, std::string* error);
  void Close();

  // A descriptor to poll for input (POLLIN); -1 when closed.
  int PollFd() const { return pollFd_; }
  // Whether LED bytes can be sent back (a read-only device takes none).
  bool CanWrite() const { return writable_; }

  // Reads what has arrived, without waiting.
  // Returns: the bytes read (0: none now), or -1 when the device went away (*error set).
  int Read(uint8_t* buffer, size_t size, std::string* error);
  // Sends whole MIDI messages. Returns: false when they could not all be sent.
  bool Write(const uint8_t* bytes, size_t count);

 private:
  struct Sequencer;
  bool OpenSequencer(const std::string& address, std::string* error);

  int fd_ = -1;      // a raw device
  int pollFd_ = -1;  // fd_, or the sequencer's
  bool writable_ = false;
  std::unique_ptr<Sequencer> sequencer_;
};

}  // namespace surface_sim
