#include "tools/surface-sim/midi_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef TAVREL_HAVE_ALSA_SEQ
#include <alsa/asoundlib.h>
#endif

namespace surface_sim {

#ifdef TAVREL_HAVE_ALSA_SEQ

namespace {
// alsa-lib prints its own complaints to standard error; surface-sim says
// once, in its words, what failed.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
constexpr size_t kCoderBytes = 256;  // the longest message kept whole: a short SysEx
}  // namespace

struct MidiDevice::Sequencer {
  snd_seq_t* seq = nullptr;
  snd_midi_event_t* decoder = nullptr;  // events in -> bytes
  snd_midi_event_t* encoder = nullptr;  // LED bytes -> events
  int port = -1;
  ~Sequencer() {
    if (encoder) snd_midi_event_free(encoder);
    if (decoder) snd_midi_event_free(decoder);
    if (seq) snd_seq_close(seq);
  }
};

bool MidiDevice::OpenSequencer(const std::string& address, std::string* error) {
  snd_lib_error_set_handler(QuietAlsa);
  auto s = std::make_unique<Sequencer>();
  const int opened = snd_seq_open(&s->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (opened < 0) {
    s->seq = nullptr;
    *error = "the ALSA sequencer is not available on this machine (" + std::string(snd_strerror(opened)) +
             "); give a raw MIDI device instead ('amidi -l' lists them)";
    return false;
  }
  snd_seq_set_client_name(s->seq, "surface-sim");
  s->port = snd_seq_create_simple_port(
      s->seq, "surface-sim",
      SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t peer{};
  if (s->port < 0) {
    *error = "cannot make a sequencer port: " + std::string(snd_strerror(s->port));
    return false;
  }
  if (snd_seq_parse_address(s->seq, &peer, address.c_str()) < 0) {
    *error = "no sequencer client '" + address + "' ('aconnect -l' lists them)";
    return false;
  }
  if (const int e = snd_seq_connect_from(s->seq, s->port, peer.client, peer.port); e < 0) {
    *error = "cannot take input from sequencer client '" + address + "': " + snd_strerror(e);
    return false;
  }
  // A controller without LEDs has no port to write to: input alone is fine.
  writable_ = snd_seq_connect_to(s->seq, s->port, peer.client, peer.port) >= 0;
  if (snd_midi_event_new(kCoderBytes, &s->decoder) < 0 || snd_midi_event_new(kCoderBytes, &s->encoder) < 0) {
    *error = "out of memory for the sequencer's MIDI coder";
    return false;
  }
  snd_midi_event_no_status(s->decoder, 1);  // every message whole: the parser needs no running status
  pollfd fds[4];
  const int count = snd_seq_poll_descriptors(s->seq, fds, 4, POLLIN);
  if (count < 1) {
    *error = "the sequencer has no descriptor to wait on";
    return false;
  }
  pollFd_ = fds[0].fd;
  sequencer_ = std::move(s);
  return true;
}

#else

struct MidiDevice::Sequencer {};

bool MidiDevice::OpenSequencer(const std::string&, std::string* error) {
  *error =
      "this surface-sim was built without alsa-lib, so it has no sequencer; give a raw MIDI device instead "
      "('amidi -l' lists them)";
  return false;
}

#endif

MidiDevice::MidiDevice() = default;
MidiDevice::~MidiDevice() { Close(); }

bool MidiDevice::Open(const std::string& name, std::string* error) {
  Close();
  if (name.rfind(kSequencerPrefix, 0) == 0) {
    const std::string address = name.substr(sizeof kSequencerPrefix - 1);
    if (address.empty()) {
      *error = "'seq:' needs a client name or address, e.g. seq:24:0";
      return false;
    }
    if (OpenSequencer(address, error)) return true;
    Close();
    return false;
  }
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    *error = "no MIDI device " + name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    *error = name + " is not a MIDI device (a character device, FIFO or pseudo-terminal)";
    return false;
  }
  // Open for writing too even where nothing is written back: a FIFO opened
  // for reading alone reads as ended while no one writes to it. Nothing is
  // written to a FIFO, as the LEDs would come back as input.
  fd_ = open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  writable_ = fd_ >= 0 && !S_ISFIFO(st.st_mode);
  if (fd_ < 0 && (errno == EACCES || errno == EINVAL || errno == ENXIO || errno == ENODEV))  // input only
    fd_ = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  // A terminal passes bytes on untouched only when raw (no echo, no line
  // editing, no CR/LF translation).
  termios t{};
  if (isatty(fd_) && tcgetattr(fd_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  pollFd_ = fd_;
  return true;
}

void MidiDevice::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = pollFd_ = -1;
  writable_ = false;
  sequencer_.reset();
}

int MidiDevice::Read(uint8_t* buffer, size_t size, std::string* error) {
#ifdef TAVREL_HAVE_ALSA_SEQ
  if (sequencer_) {
    size_t got = 0;
    snd_seq_event_t* event = nullptr;
    // Room for the longest message the decoder makes, so none is cut.
    while (got + kCoderBytes <= size) {
      const int left = snd_seq_event_input(sequencer_->seq, &event);
      if (left == -EAGAIN || left == -ENOSPC) break;  // none now, or the queue overran: read on next time
      if (left < 0) {
        *error = std::string("the sequencer failed: ") + snd_strerror(left);
        return -1;
      }
      if (event == nullptr) break;
      const long n = snd_midi_event_decode(sequencer_->decoder, buffer + got, static_cast<long>(size - got), event);
      if (n > 0) got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
  }
#endif
  if (fd_ < 0) return 0;
  const ssize_t n = read(fd_, buffer, size);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  *error = n == 0 ? std::string("it was closed") : std::string(std::strerror(errno));
  return -1;
}

bool MidiDevice::Write(const uint8_t* bytes, size_t count) {
  if (!writable_) return false;
#ifdef TAVREL_HAVE_ALSA_SEQ
  if (sequencer_) {
    while (count > 0) {
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      const long used = snd_midi_event_encode(sequencer_->encoder, bytes, static_cast<long>(count), &event);
      if (used <= 0) return false;
      bytes += used;
      count -= static_cast<size_t>(used);
      if (event.type == SND_SEQ_EVENT_NONE) continue;  // the message goes on in the next bytes
      snd_seq_ev_set_source(&event, sequencer_->port);
      snd_seq_ev_set_subs(&event);
      snd_seq_ev_set_direct(&event);
      if (snd_seq_event_output_direct(sequencer_->seq, &event) < 0) return false;
    }
    return true;
  }
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  while (count > 0) {
    const ssize_t put = write(fd_, bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd out{fd_, POLLOUT, 0};
    if (left <= 0 || poll(&out, 1, static_cast<int>(left)) <= 0) return false;
  }
  return true;
}

}  // namespace surface_sim
