// surface-sim: the virtual control surface. It makes a pseudo-terminal that
// the console opens as its serial port (tavrel --port COM2:=PATH), reports its
// model when the console greets it, sends controls from a script or from the
// keyboard or a MIDI controller, and shows every frame the console sends,
// lamps by name (and on the controller's LEDs).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "platform/clock.h"
#include "tools/surface-sim/midi_device.h"
#include "tools/surface-sim/midi_learn.h"
#include "tools/surface-sim/midi_translator.h"
#include "tools/surface-sim/monitor.h"
#include "tools/surface-sim/output.h"
#include "tools/surface-sim/script.h"

namespace {

using surface_sim::Action;
using surface_sim::MidiDevice;
using surface_sim::MidiTranslator;
using Clock = std::chrono::steady_clock;

// kUsage lists these codes too, so the two change together. Code 2 also covers a --link path that
// cannot be made, besides a bad option, script or map.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoConsole = 3;
constexpr size_t kMaxScriptBytes = 1 << 20;  // far beyond any hand-written script
constexpr int kWriteStallMs = 2000;          // a console that reads nothing for this long is stuck
constexpr int kDrainPollMs = 5;              // while the console reads the last frames
constexpr int kDrainSettleMs = 50;           // far longer than the kernel takes to pass bytes on
constexpr uint32_t kSurfaceBaud = 38400;

// The handler does nothing but set this flag, because little else may be done inside a signal
// handler. Run tests it at the top of its loop and the q key sets it too, so both ways of stopping
// return to main, which darkens the LEDs, restores the terminal and removes the link.
volatile sig_atomic_t g_stop = 0;
extern "C" void OnStopSignal(int) { g_stop = 1; }

termios g_savedStdin;
bool g_stdinRaw = false;
// Clearing the flag makes a second call do nothing, so main can call this and the exit handler can
// still run it afterwards. The flag also keeps g_savedStdin from being applied before it has been
// filled.
void RestoreStdin() {
  if (g_stdinRaw) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedStdin);
  g_stdinRaw = false;
}
// Keys one by one and unechoed, until RestoreStdin (at the latest at exit); Ctrl-C still stops.
// Returns: false when standard input is no terminal.
bool MakeStdinRaw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_savedStdin) != 0) return false;
  termios raw = g_savedStdin;
  // ISIG is left as it was, which is what lets Ctrl-C go on raising SIGINT. VMIN 1 with VTIME 0
  // makes a read return as soon as one byte is there.
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_stdinRaw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  std::atexit(RestoreStdin);
  return true;
}

struct Options {
  std::string linkPath;
  std::string scriptPath;
  int model = 720;
  bool once = false;
  bool noWait = false;
  // A negative value means no limit. With 0 the run ends on the first pass of Run's loop, since no
  // greeting has been read by then; under --no-wait the limit is not consulted.
  long long connectTimeoutMs = -1;
  // Divides the script's waits only: at 2.0 a wait of 100 ms lasts 50 ms. The connect timeout and
  // the drain keep to real time.
  double timeScale = 1.0;
  bool timestamps = false;
  std::string midiDevice;  // a controller: a raw MIDI device or "seq:NAME"
  std::string mapPath;     // its map (--learn: where the learnt map goes)
  bool learn = false;
};

// Options a render session can hand down without a place on the command line.
constexpr char kMidiEnv[] = "TAVREL_SURFACE_MIDI";
constexpr char kMapEnv[] = "TAVREL_SURFACE_MAP";

const char* kUsage =
    "usage: surface-sim [options] [SCRIPT]\n"
    "A virtual control surface on a pseudo-terminal. Point the console at it:\n"
    "  tavrel --port COM2:=PATH       (PATH: the printed device, or --link PATH)\n"
    "Options:\n"
    "  --link PATH           also reach the surface at PATH (a symbolic link)\n"
    "  --model 720|740       model reported to the console (default 720)\n"
    "  --script FILE         run FILE (same as giving SCRIPT)\n"
    "  --once                end when the script is done (after its last wait)\n"
    "  --no-wait             start the script at once, not at the console's greeting\n"
    "  --connect-timeout MS  exit with code 3 when no console greets within MS\n"
    "  --time-scale N        script waits pass N times faster (match tavrel's)\n"
    "  --timestamps          start every line with the milliseconds since start (host clock)\n"
    "  --midi DEVICE         play the surface from a MIDI controller too: a raw MIDI device\n"
    "                        (/dev/snd/midiC1D0, see 'amidi -l'; any character device or\n"
    "                        pseudo-terminal carrying MIDI) or seq:NAME, an ALSA sequencer client\n"
    "                        (see 'aconnect -l'); lamps go back to it as LEDs (env TAVREL_SURFACE_MIDI)\n"
    "  --map FILE            the controller's map (env TAVREL_SURFACE_MAP); without one every\n"
    "                        message is shown, to write a map by\n"
    "  --learn               with --midi: ask for each control in turn and write the map to\n"
    "                        --map FILE (or print it)\n"
    "  --map-help            the forms of a map's lines\n"
    "  -h, --help            this text\n"
    "Without a script, on a terminal, keys send controls (the map is printed).\n"
    "Exit codes: 0 done, 1 line or MIDI device failure, 2 bad option, script or map, 3 no console.\n\n";

// Holds the line and plays the script, the keyboard and the MIDI controller into it. Everything
// runs on one thread, in Run's poll loop, and each control ends in Send, whose false result is
// passed up until Run returns kExitFailure. OpenLine comes first, as MakeLink needs slavePath_ and
// the rest need the descriptors; AttachMidi comes before Run.
class Simulator {
 public:
  explicit Simulator(const Options& options) : options_(options), startMs_(platform::HostClockMs()) {}

  void Print(const std::string& line) {
    if (options_.timestamps) std::printf("[%9.1f] ", platform::HostClockMs() - startMs_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // The host clock at the surface's start, from which --timestamps count.
  double startMs() const { return startMs_; }

  // Makes the pseudo-terminal. Returns: false with a message printed.
  bool OpenLine() {
    // O_NONBLOCK is relied on twice: ReadLine reads until nothing is left, and Send times its own
    // waiting. On a blocking descriptor ReadLine would hang once the queue was empty.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr) {
      std::fprintf(stderr, "surface-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
      return false;
    }
    slavePath_ = ptsname(master_);
    // Raw from the start, so that nothing the surface sends is echoed or
    // translated before the console sets the port up itself. Holding the
    // slave open keeps frames sent before the console opens it, and shows
    // when the console has read everything (see Drain).
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      std::fprintf(stderr, "surface-sim: cannot open %s: %s\n", slavePath_.c_str(), std::strerror(errno));
      return false;
    }
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    tcsetattr(slave_, TCSANOW, &t);
    // cfsetspeed takes a B constant that cannot be computed from the number, so this stops the
    // build if kSurfaceBaud changes without the call above.
    static_assert(kSurfaceBaud == 38400);
    return true;
  }

  // Puts the symbolic link at --link in place, and succeeds without doing anything when no link
  // was asked for. linked_ is set only after symlink succeeds, so RemoveLink leaves alone a path
  // this run did not create.
  bool MakeLink() {
    if (options_.linkPath.empty()) return true;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A leftover link usually points
    // to a pseudo-terminal that is gone, and stat would report it as not existing, after which
    // symlink would fail.
    if (lstat(options_.linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "surface-sim: %s exists and is not a symbolic link; not replacing it\n",
                     options_.linkPath.c_str());
        return false;
      }
      unlink(options_.linkPath.c_str());  // a link left by an earlier run
    }
    if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
      std::fprintf(stderr, "surface-sim: cannot link %s: %s\n", options_.linkPath.c_str(), std::strerror(errno));
      return false;
    }
    linked_ = true;
    return true;
  }

  // Removes the link only while it still points to this surface's device. If a later run has
  // replaced it, say with /dev/pts/7 where this one had /dev/pts/5, the targets differ and the
  // other run keeps its link. readlink adds no terminating zero, so the string is built from the
  // returned length.
  void RemoveLink() {
    if (!linked_) return;
    char target[512];
    const ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(options_.linkPath.c_str());
    linked_ = false;
  }

  // Returns: false when the console stopped reading.
  bool Send(const std::vector<uint8_t>& bytes, const std::string& label) {
    // A write may take part of a frame, so done counts what has gone and the loop offers the rest.
    // If 10 of 16 bytes go, the next write starts at byte 10. The deadline is set once for the
    // whole frame, so slow progress does not extend it.
    size_t done = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (done < bytes.size()) {
      const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN) {
        Print("tx failed (" + std::string(std::strerror(errno)) + "): " + label);
        return true;  // no console on the line: the frame is lost, as on a real cable
      }
      // Reached when the queue is full. The remaining time is worked out anew on each pass, so a
      // poll cut short by a signal returns -1, is not taken for a timeout, and leads to another
      // write with less time left.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd out{master_, POLLOUT, 0};
      if (left <= 0 || poll(&out, 1, static_cast<int>(left)) == 0) {
        std::fprintf(stderr, "surface-sim: the console reads nothing; giving up\n");
        return false;
      }
    }
    Print(surface_sim::kSentPrefix + surface_sim::Hex(bytes.data(), bytes.size()) + "  " + label);
    return true;
  }

  // Reports the model as a frame of its own. ReadLine calls this to answer a greeting, and Run
  // calls it at the start under --no-wait, when no greeting is waited for.
  bool SendModel() {
    const int32_t value = options_.model == 740 ? surface::kModel740 : surface::kModel720;
    const surface::Frame f = surface::SurfaceFrame(surface::MODEL, value);
    return Send({f.begin(), f.end()},
                "MODEL " + std::to_string(value) + " (model " + std::to_string(options_.model) + ")");
  }

  int Run(const std::vector<Action>& script, bool haveScript);

  // Plays the surface from `midi` too, by `translator`; both outlive the run.
  void AttachMidi(MidiDevice* midi, MidiTranslator* translator) {
    midi_ = midi;
    translator_ = translator;
    ShowLeds(true);  // the controller's LEDs may show anything until told
  }
  // Tells the controller's LEDs the lamps as last received (`all`: every one,
  // not only the changed), or all dark with `dark`.
  void ShowLeds(bool all, bool dark = false) {
    // midi_ is null without a controller and again after ReadMidi has lost it, so callers, main's
    // last call included, need no check of their own.
    if (midi_ == nullptr || !midi_->CanWrite()) return;
    static constexpr uint8_t kDark[surface::kLampBytes] = {};
    std::vector<uint8_t> bytes;
    translator_->Leds(dark ? kDark : monitor_.lampBytes(), all, &bytes);
    if (!bytes.empty() && !midi_->Write(bytes.data(), bytes.size())) Print("midi: the LEDs could not be told");
  }

  // Waits (a while) until the console has read all that was sent: closing
  // the line earlier would throw the unread frames away.
  void Drain() {
    // Bytes on their way into the console's queue are not counted yet, so
    // the queue must also stay empty for a moment.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    Clock::time_point settled = Clock::now() + std::chrono::milliseconds(kDrainSettleMs);
    int unread = 0;
    // FIONREAD on the slave side counts what the console has yet to read. A queue that is empty
    // from the start ends the loop after about 50 ms; one last seen filled at 300 ms ends it at
    // about 350 ms. The deadline stops the wait at 2000 ms if the console does not read on.
    while (Clock::now() < deadline && ioctl(slave_, FIONREAD, &unread) == 0) {
      if (unread > 0) settled = Clock::now() + std::chrono::milliseconds(kDrainSettleMs);
      else if (Clock::now() >= settled) break;
      // Reading goes on during the wait, so the console's own frames are shown and do not pile up
      // unread. The poll also serves as the pause between two looks at the queue.
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, kDrainPollMs) > 0) ReadLine();
    }
    ReadLine();  // show what already arrived
  }

 private:
  bool ReadLine();
  bool ReadMidi();
  bool HandleKey(char key);
  bool RunScriptLine(const std::string& line);
  void PrintKeyMap();

  const Options options_;
  const double startMs_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  bool linked_ = false;
  surface_sim::FrameMonitor monitor_;
  MidiDevice* midi_ = nullptr;
  MidiTranslator* translator_ = nullptr;
  // Kept between calls of ReadMidi, because a read may end in the middle of a message.
  surface_sim::MidiParser midiParser_;
  // Keyboard state.
  int half_ = 0;
  // The keyboard's own fader positions, one pitch for each half. Typed script lines and the MIDI
  // controller do not change them: after a typed pitch of 10, the = key still steps from the last
  // keyboard value, from 32 to 33 at first.
  int32_t pitch_[2] = {32, 32};
  int32_t crossfader_ = 32;
  bool typing_ = false;
  std::string typed_;

 public:
  const std::string& slavePath() const { return slavePath_; }
};

// Empties the line, prints what the monitor makes of it and brings the LEDs up to date. Returns
// false only when the model could not be sent in answer to a greeting.
bool Simulator::ReadLine() {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return true;  // EAGAIN, or EIO while no console is there
    // The count is compared around each chunk, so a greeting is answered once and a later one, as
    // from a restarted console, is answered again. Two greetings in the same chunk get one answer.
    const int before = monitor_.greetings();
    for (const std::string& line : monitor_.Feed(buffer, static_cast<size_t>(got))) Print(line);
    ShowLeds(false);
    if (monitor_.greetings() != before && !SendModel()) return false;
  }
}

// Turns the controller's bytes into controls and sends them. Losing the controller is no failure
// of the run: it returns true and clears midi_, which takes the device out of Run's poll set and
// silences ShowLeds. Only a console that has stopped reading gives false.
bool Simulator::ReadMidi() {
  uint8_t buffer[1024];
  std::string error;
  const int got = midi_->Read(buffer, sizeof buffer, &error);
  if (got < 0) {
    Print("midi: " + options_.midiDevice + " went away (" + error + "); keys and script go on");
    midi_ = nullptr;
    return true;
  }
  std::vector<Action> sends;
  for (int i = 0; i < got; ++i) {
    surface_sim::MidiMessage m;
    // Both an unfinished message and a translated one go on to the next byte, so just the complete
    // messages without a mapping reach the print below. Unmapped pressure messages are passed
    // over, as a held key can send a long stream of them.
    if (!midiParser_.Feed(buffer[i], &m) || translator_->Translate(m, &sends)) continue;
    if (m.kind != surface_sim::MidiMessage::kPolyPressure && m.kind != surface_sim::MidiMessage::kChannelPressure)
      Print("midi " + surface_sim::DescribeMidi(m) + " (not mapped)");
  }
  for (const Action& a : sends) {
    if (!Send(a.bytes, a.label)) return false;
  }
  return true;
}

// Carries out one typed line, or the line a key stands for, at once. A line that does not parse is
// reported and still returns true, as a typing mistake must not end the session; false means that
// Send gave up on the console.
bool Simulator::RunScriptLine(const std::string& line) {
  std::vector<Action> actions;
  std::string error;
  if (!surface_sim::ParseScriptLine(line, &actions, &error)) {
    Print("? " + error);
    return true;
  }
  for (const Action& a : actions) {
    if (a.kind == Action::kSay) Print(surface_sim::kSayPrefix + a.label);
    if (a.kind == Action::kSend && !Send(a.bytes, a.label)) return false;
  }
  return true;
}

void Simulator::PrintKeyMap() {
  Print("keys (for the half shown by Tab, now " + std::string(half_ ? "B" : "A") +
        "):\n"
        "  Tab half A/B   space play/pause   c cue   v cue-play   l load   s sync   k key-lock   r reverse\n"
        "  1 2 3 hot cues   i loop-in   o loop-out   e effect-on   f effect-select   g jog-mode\n"
        "  , . jog -1/+1   [ ] browse -1/+1   - = pitch fader   z x crossfader   b browser-open   n browser-back\n"
        "  t list-switch   w waveform screen   d deck screen (left half only)   p power\n"
        "  : type a script line (see --help)   h this map   q quit");
}

// Handles one byte from the terminal, either as a command key or, while typing_ is set, as text
// for a script line. In that state q, h and the other command keys are plain characters until
// Enter. False is passed on from RunScriptLine and ends the run.
bool Simulator::HandleKey(char key) {
  if (typing_) {
    if (key == '\r' || key == '\n') {
      typing_ = false;
      std::printf("\n");
      return RunScriptLine(typed_);
    }
    // Backspace arrives as 127 or 8, depending on the terminal. Echo is off, so the erasing is
    // drawn here: step back, overwrite with a space, step back again. With nothing typed it has no
    // effect, which keeps the prompt on the screen.
    if ((key == 127 || key == 8) && !typed_.empty()) {
      typed_.pop_back();
      std::printf("\b \b");
    } else if (key >= 32 && key < 127) {
      typed_ += key;
      std::printf("%c", key);
    }
    std::fflush(stdout);
    return true;
  }
  const std::string h = half_ ? "B" : "A";
  // Keys are turned into script text, so they pass through the same parser as a script. With half
  // B selected, c becomes "button B cue".
  auto button = [&](const char* name) { return RunScriptLine("button " + h + " " + name); };
  switch (key) {
    case '\t':
      half_ ^= 1;
      Print(std::string("half ") + (half_ ? "B" : "A"));
      return true;
    case ' ': return button("play");
    case 'c': return button("cue");
    case 'v': return button("cue-play");
    case 'l': return button("load");
    case 's': return button("sync");
    case 'k': return button("key-lock");
    case 'r': return button("reverse");
    case '1': return button("hot-cue-1");
    case '2': return button("hot-cue-2");
    case '3': return button("hot-cue-3");
    case 'i': return button("loop-in");
    case 'o': return button("loop-out");
    case 'e': return button("effect-on");
    case 'f': return button("effect-select");
    case 'g': return button("jog-mode");
    case 'b': return button("browser-open");
    case 'n': return button("browser-back");
    case 'p': return button("power");
    case 't': return RunScriptLine("button A list-switch");
    case 'w': return RunScriptLine("button A waveform-screen");
    case 'd': return RunScriptLine("button A deck-screen");
    case ',': return RunScriptLine("jog " + h + " -1");
    case '.': return RunScriptLine("jog " + h + " 1");
    case '[': return RunScriptLine("browse -1");
    case ']': return RunScriptLine("browse 1");
    case '-':
    case '=':
      // The value is held within 0 to 63, so at the end of the range the key sends the same
      // position again: = at 63 sends 63.
      pitch_[half_] = std::clamp(pitch_[half_] + (key == '=' ? 1 : -1), 0, 63);
      return RunScriptLine("pitch " + h + " " + std::to_string(pitch_[half_]));
    case 'z':
    case 'x':
      crossfader_ = std::clamp(crossfader_ + (key == 'x' ? 1 : -1), 0, 63);
      return RunScriptLine("crossfader " + std::to_string(crossfader_));
    case ':':
      typing_ = true;
      typed_.clear();
      std::printf(": ");
      std::fflush(stdout);
      return true;
    case 'h': PrintKeyMap(); return true;
    case 'q': g_stop = 1; return true;
    default: return true;
  }
}

// The main loop: start when the console greets, run the script as far as it is due, then sleep
// until the next deadline or input. It returns an exit code and leaves the cleaning up to main.
int Simulator::Run(const std::vector<Action>& script, bool haveScript) {
  // The keyboard is used only without a script, so a scripted run does not touch the terminal's
  // settings or take input meant for something else.
  const bool interactive = !haveScript && !options_.once && isatty(STDIN_FILENO);
  if (interactive && MakeStdinRaw()) PrintKeyMap();

  bool started = options_.noWait;
  if (started && !SendModel()) return kExitFailure;
  if (!started) Print("waiting for the console's greeting");
  size_t next = 0;
  // The script's waits add up from its start, so that a late wake-up or a
  // slow write delays one control, never every control after it.
  bool waiting = false;
  Clock::time_point due = Clock::now();
  // Without a limit this is simply the present moment, and both places that use it test
  // connectTimeoutMs first.
  const Clock::time_point connectDeadline =
      Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs < 0 ? 0 : options_.connectTimeoutMs);

  while (!g_stop) {
    const Clock::time_point now = Clock::now();
    // ReadLine has already answered the greeting by the time it is seen here, so the model goes
    // out ahead of the script's first control. due is moved to now because the waits count from
    // the greeting; otherwise the time spent waiting for the console would use up the first of
    // them.
    if (!started && monitor_.greetings() > 0) {
      started = true;
      due = now;
      Print(std::string(surface_sim::kConnectedText) + (haveScript ? "; running the script" : ""));
    }
    if (!started && options_.connectTimeoutMs >= 0 && now >= connectDeadline) {
      std::fprintf(stderr, "surface-sim: no console greeted within %lld ms\n", options_.connectTimeoutMs);
      return kExitNoConsole;
    }
    // Run what is due of the script.
    while (started && next < script.size()) {
      const Action& a = script[next];
      // The loop meets the same wait again after each wake-up, and waiting makes sure that its
      // length is added to due only once. A wait of 500 ms at time scale 4 adds 125000
      // microseconds. With two waits of 100 ms, a wake-up at 103 ms still leaves the second ending
      // at 200 ms, not 203.
      if (a.kind == Action::kWait) {
        if (!waiting) {
          waiting = true;
          due += std::chrono::microseconds(static_cast<long long>(a.waitMs * 1000.0 / options_.timeScale));
        }
        if (Clock::now() < due) break;
        waiting = false;
      } else if (a.kind == Action::kSay) {
        Print(surface_sim::kSayPrefix + a.label);
      } else if (!Send(a.bytes, a.label)) {
        return kExitFailure;
      }
      ++next;
    }
    // next reaches the end only after a final wait has run out, so a wait there keeps the line
    // open for the console's replies. Without --once the loop goes on after the script, until a
    // stop signal.
    if (started && next == script.size() && options_.once) {
      Drain();
      return kExitOk;
    }

    // Sleep until the next wait ends or input arrives.
    long long timeoutMs = -1;
    // Lowers the timeout to the nearest deadline, where -1 stands for none yet. The cast drops
    // fractions, so 1 ms is added: with 0.4 ms left the sleep is 1 ms, where 0 would make the loop
    // spin until the deadline.
    auto until = [&](Clock::time_point t) {
      const long long ms =
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1);
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    };
    if (waiting) until(due);
    if (!started && options_.connectTimeoutMs >= 0) until(connectDeadline);
    // poll skips an entry whose descriptor is negative, so an unused input keeps its place and the
    // indexes below stay fixed.
    pollfd fds[3] = {
        {master_, POLLIN, 0}, {interactive ? STDIN_FILENO : -1, POLLIN, 0}, {midi_ ? midi_->PollFd() : -1, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(timeoutMs)) < 0) {
      // A stop signal ends the sleep this way, and continuing leads to the loop's test of g_stop.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "surface-sim: %s\n", std::strerror(errno));
      return kExitFailure;
    }
    if ((fds[0].revents & POLLIN) && !ReadLine()) return kExitFailure;
    // Tests for more than POLLIN, because an unplugged device may report just an error or hang-up.
    // ReadMidi then gets the error from its read and drops the device; otherwise poll would return
    // at once again and again.
    if (fds[2].revents && midi_ && !ReadMidi()) return kExitFailure;
    if (fds[1].revents & POLLIN) {
      // One byte is taken for each wake-up. Bytes still queued make the next poll return at once,
      // so pasted text is handled in order with the line served in between.
      char key = 0;
      if (read(STDIN_FILENO, &key, 1) == 1 && !HandleKey(key)) return kExitFailure;
      if (fds[1].revents & POLLHUP) g_stop = 1;
    }
  }
  return kExitOk;
}

// Accepts a number only if it fills the whole text and lies within low and high, both included;
// *value is left alone otherwise. "12ms" fails because parsing stops at the m.
bool ParseNumber(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "within", so that NaN, for which both comparisons are
  // false, is refused as well.
  if (text.empty() || *end != 0 || errno != 0 || !(v >= low && v <= high)) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto usageError = [](const std::string& message) {
    std::fprintf(stderr, "surface-sim: %s (see --help)\n", message.c_str());
    return kExitUsage;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves i past it, so the loop does not read it as an option.
    // It does not look at the text: after --map, even "--once" is taken as the file name. At the
    // end of the list it returns false and leaves *out unchanged.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    double number = 0;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(surface_sim::ScriptHelp().c_str(), stdout);
      return kExitOk;
    } else if (a == "--once") {
      options.once = true;
    } else if (a == "--no-wait") {
      options.noWait = true;
    } else if (a == "--timestamps") {
      options.timestamps = true;
    } else if (a == "--map-help") {
      std::fputs(surface_sim::MidiMapHelp().c_str(), stdout);
      return kExitOk;
    } else if (a == "--learn") {
      options.learn = true;
    } else if (a == "--midi") {
      if (!value(&options.midiDevice) || options.midiDevice.empty()) return usageError("--midi needs a device");
    } else if (a == "--map") {
      if (!value(&options.mapPath) || options.mapPath.empty()) return usageError("--map needs a file");
    } else if (a == "--link") {
      if (!value(&options.linkPath) || options.linkPath.empty()) return usageError("--link needs a path");
    } else if (a == "--script") {
      if (!value(&options.scriptPath)) return usageError("--script needs a file");
    } else if (a == "--model") {
      if (!value(&v) || (v != "720" && v != "740")) return usageError("--model takes 720 or 740");
      options.model = std::stoi(v);
    } else if (a == "--connect-timeout") {
      // The upper limit is one day, 86400000 ms, which still fits the int that poll takes as its
      // timeout.
      if (!value(&v) || !ParseNumber(v, 0, 86400000, &number))
        return usageError("--connect-timeout takes milliseconds");
      options.connectTimeoutMs = static_cast<long long>(number);
    } else if (a == "--time-scale") {
      if (!value(&v) || !ParseNumber(v, 0.01, 1000, &number)) return usageError("--time-scale takes 0.01-1000");
      options.timeScale = number;
    } else if (!a.empty() && a[0] == '-') {
      return usageError("unknown option '" + a + "'");
    } else if (options.scriptPath.empty()) {
      options.scriptPath = a;
    } else {
      return usageError("only one script");
    }
  }
  if (options.once && options.scriptPath.empty()) return usageError("--once needs a script");
  // The environment fills in only what the command line left empty. With --learn it is ignored, so
  // the device must be given as an option and a map named in the environment is not the one
  // written over.
  for (auto [option, name] : {std::pair{&options.midiDevice, kMidiEnv}, std::pair{&options.mapPath, kMapEnv}}) {
    const char* env = std::getenv(name);
    if (option->empty() && !options.learn && env != nullptr) *option = env;
  }
  if (options.learn && options.midiDevice.empty()) return usageError("--learn needs --midi DEVICE");
  if (!options.mapPath.empty() && options.midiDevice.empty()) return usageError("--map needs --midi DEVICE");

  // The whole script is checked before the line exists, so nothing is sent from a bad one.
  std::vector<Action> script;
  if (!options.scriptPath.empty()) {
    std::ifstream in(options.scriptPath, std::ios::binary);
    if (!in) return usageError("cannot read script '" + options.scriptPath + "'");
    // Room for one byte over the limit shows an oversized file without reading it to its end:
    // 1048576 bytes pass, while a longer file fills the extra byte and is refused.
    std::string text(kMaxScriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes) return usageError("script '" + options.scriptPath + "' is larger than 1 MiB");
    std::string error;
    if (!surface_sim::ParseScript(text, options.scriptPath, &script, &error)) {
      std::fprintf(stderr, "surface-sim: %s\n", error.c_str());
      return kExitUsage;
    }
  }

  // The map too, before the controller is opened.
  surface_sim::MidiMap map;
  // With --learn the map path names the file to be written, which need not exist yet, so it is not
  // loaded.
  if (!options.learn && !options.mapPath.empty()) {
    std::string error;
    if (!surface_sim::LoadMidiMap(options.mapPath, &map, &error)) {
      std::fprintf(stderr, "surface-sim: %s\n", error.c_str());
      return kExitUsage;
    }
  }

  // sa_flags stays zero, so SA_RESTART is not set and a signal can also break off a blocking read.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Writing to a closed pipe then fails with an error instead of ending the process, which would
  // skip the cleaning up at the end of main.
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Learning talks to the controller alone, so it ends here, before a pseudo-terminal or link is
  // made.
  if (options.learn) {
    MakeStdinRaw();
    const int code = surface_sim::RunMidiLearn(options.midiDevice, options.mapPath, &g_stop);
    RestoreStdin();
    return code;
  }
  // Declared before sim, which keeps pointers to both, so they are destroyed after it. The
  // controller is opened before the line, so that a wrong device name ends the run before a
  // console can find a surface.
  MidiDevice midi;
  MidiTranslator translator(std::move(map));
  if (!options.midiDevice.empty()) {
    std::string error;
    if (!midi.Open(options.midiDevice, &error)) {
      std::fprintf(stderr, "surface-sim: %s\n", error.c_str());
      return kExitFailure;
    }
  }

  Simulator sim(options);
  if (!sim.OpenLine()) return kExitFailure;
  if (!sim.MakeLink()) return kExitUsage;
  // With --timestamps the first line also gives the host clock at time zero, from which a printed
  // time can be turned into host time: an origin of 5000.000 ms and a stamp of 12.5 make 5012.5
  // ms.
  char origin[64] = "";
  if (options.timestamps)
    std::snprintf(origin, sizeof origin, "%s%.3f ms", surface_sim::kClockOriginText, sim.startMs());
  sim.Print("surface-sim: surface on " + sim.slavePath() +
            (options.linkPath.empty() ? "" : " (linked at " + options.linkPath + ")") + ", model " +
            std::to_string(options.model) + origin);
  if (!options.midiDevice.empty()) {
    sim.Print("midi: playing from " + options.midiDevice + " with " +
              (options.mapPath.empty()
                   ? std::string("no map (every message is shown)")
                   : "the map " + options.mapPath + " (" + std::to_string(translator.map().inputs.size()) +
                         " controls, " + std::to_string(translator.map().leds.size()) + " LEDs)") +
              (midi.CanWrite() ? "" : "; it takes no LED messages"));
    sim.AttachMidi(&midi, &translator);
  }
  // The result is kept rather than returned at once, so that the steps below also run after a
  // failure or a missed greeting.
  const int code = sim.Run(script, !options.scriptPath.empty());
  sim.ShowLeds(true, true);  // a controller left lit looks as if the console still ran
  RestoreStdin();
  sim.RemoveLink();
  return code;
}
