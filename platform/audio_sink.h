// Audio sinks: where a wave device's mix goes. A sink owns the thread that asks
// for the mix (the sound card's callback, or a thread of its own) and sets the
// device rate; the mix is always 16-bit interleaved stereo.
//
// Sinks: the system's sound device through SDL (ALSA, PulseAudio or PipeWire
// underneath), a null sink that consumes at the pace of console time, and a
// WAV file writer, either paced like the null sink or offline (as fast as the
// streams are fed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The mixer, as a sink sees it.
class AudioRenderer {
 public:
  enum class Input { Idle, Short, Ready };

  virtual ~AudioRenderer() = default;
  // Writes `frames` stereo frames. Thread: the sink's; real-time, never waits.
  virtual void Render(int16_t* out, int frames) = 0;
  // Whether the playing streams have queued input for `frames` more frames:
  // Idle (none queued), Short (some stream would run dry) or Ready.
  virtual Input PendingInput(int frames) = 0;
  // Waits up to timeoutMs of host time for a buffer to be queued.
  virtual void WaitForQueued(int timeoutMs) = 0;
  // The open streams that have had audio queued since they were opened.
  virtual int FedStreams() const { return 0; }
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Device rate in Hz.
  virtual int Rate() const = 0;
  // The most frames one Render call asks for.
  virtual int PeriodFrames() const = 0;
  // Starts asking `renderer` for the mix. Returns: false on failure.
  virtual bool Start(AudioRenderer* renderer) = 0;
  // Post: Render is not running and will not be called again.
  virtual void Stop() = 0;
};

// Frames per mixed period of the null and file sinks (and asked of a sound
// device): 128 frames, 2.9 ms at 44.1 kHz, well inside the 10 ms the mixer may
// add to a stream's latency; short, so that a deck need keep little queued.
constexpr int kSinkPeriodFrames = 128;

std::unique_ptr<AudioSink> MakeNullSink(int rate);
enum class FilePacing { ConsoleTime, Offline };
// Returns: null when the file cannot be created.
std::unique_ptr<AudioSink> MakeFileSink(const std::string& path, int rate, FilePacing pacing);
// A file paced by console time mixes its period k at its start's host clock
// (platform/clock.h) plus k periods, until the machine stalls it past 200 ms;
// then it goes on from there, that much short. It logs both, so that a place
// in the recording and a time on the host clock convert into each other:
//   "audio: recording PATH from host clock 1234.567 ms"
//   "audio: recording PATH fell 250.0 ms behind at host clock 2345.678 ms ..."
inline constexpr char kRecordingLog[] = "audio: recording ";
inline constexpr char kRecordingStartLog[] = " from host clock ";
inline constexpr char kRecordingLagLog[] = " fell ";
inline constexpr char kRecordingLagAtLog[] = " ms behind at host clock ";
// `deviceName` empty = the default device; `rate` is asked for, the device may
// choose another. Returns: null when no such device can be opened.
std::unique_ptr<AudioSink> MakeSdlSink(const std::string& deviceName, int rate);

// The 44-byte header of a WAV file of 16-bit stereo PCM: `dataBytes` of
// samples at `rate` Hz.
std::array<uint8_t, 44> StereoWavHeader(int rate, uint32_t dataBytes);
// Writes a whole WAV file of 16-bit stereo PCM: `count` interleaved samples
// at `rate` Hz, in large writes. Returns: false when it cannot be written
// (or the data would pass the 4 GiB a RIFF size holds).
bool WriteStereoWav(const std::string& path, const int16_t* samples, size_t count, int rate);

// A sink by option text: "sdl", "sdl:NAME", "null" or "file:PATH".
// Returns: null with `error` set when it cannot be opened.
std::unique_ptr<AudioSink> MakeSinkFromOption(const std::string& choice, int rate, std::string* error);

}  // namespace platform
