// Wave output: the console's two sound devices (0 = main, 1 = monitor).
//
// A device mixes every open stream itself: each stream plays the buffers queued
// on it in order, resampled from its own sample rate times its playback rate to
// the device rate, scaled by its volume word, summed with the others and
// clipped. Each queued buffer is reported exactly once through the stream's
// completion function, on the device's completion thread (never the
// producer's), also when a reset or close hands it back unplayed.
//
// Formats: 16-bit signed interleaved PCM, mono or stereo. Volume word: left
// level in the low 16 bits, right in the high 16 bits (0 silent ... 0xFFFF
// unity). Rate: 16.16 fixed point (0x10000 = normal speed), 0.01 ... 16.
// Volume, rate and pause take effect from the next mixed period (a few ms).
//
// Thread: Queue from the stream's one producer thread; the other stream calls
// from any thread but the device's completion thread, which may only call
// SetVolume (as the completion function does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_sink.h"
#include "platform/options.h"

namespace platform {

struct PcmFormat {
  int channels = 2;
  int sampleRate = 44100;
  int bitsPerSample = 16;
};
// Returns: true for formats a device plays (16-bit, 1 or 2 channels, 4-192 kHz).
bool IsPlayableFormat(const PcmFormat& format);

// Called once per queued buffer with the stream's context and the buffer's data.
using BufferDoneFn = void (*)(void* context, const uint8_t* data);

class WaveStream {
 public:
  // Closing returns every queued buffer (each reported) and waits until the
  // last report has been delivered. Pre: not called on the completion thread.
  virtual ~WaveStream() = default;
  // Queues `bytes` bytes at `data` (a whole number of frames; a stray tail is
  // skipped). The memory must stay valid until the buffer is reported.
  // Returns: false (and reports nothing) when maxQueued buffers are in flight.
  virtual bool Queue(const uint8_t* data, uint32_t bytes) = 0;
  // Pause holds the play position; Restart plays on. Returns: success.
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Stops playback, reports every queued buffer and forgets the position.
  // Post: the device no longer touches any buffer queued before the call.
  virtual void Reset() = 0;
  virtual void SetVolume(uint32_t volumeWord) = 0;
  virtual void SetRate(uint32_t rateQ16) = 0;
  // From the producer: nothing more comes for now (a scratch between two
  // movements of the wheel). The silence after what is queued is meant, not an
  // underrun; the next Queue ends it.
  virtual void MarkIdle() {}
  // The frames the stream must have queued, at its rate now, for the device's
  // next period: what a producer that queues just in time keeps ahead at least.
  virtual uint32_t FramesNeededAhead() const { return 0; }
};

class WaveOutput {
 public:
  virtual ~WaveOutput() = default;
  // Opens a playing stream, or returns null for a format the device cannot
  // take or when the device has no room for `maxQueued` more buffers.
  virtual std::unique_ptr<WaveStream> OpenStream(const PcmFormat& format, int maxQueued, BufferDoneFn done,
                                                 void* context) = 0;
  // Sample rate of the mix, in Hz.
  virtual int DeviceRate() const = 0;

  // Counts for a run's report; devices that do not mix (test doubles) count nothing.
  // Periods mixed since the device opened.
  virtual uint64_t MixedPeriods() const { return 0; }
  // Underruns: for each stream, the periods in which it ran dry in the middle
  // of its audio and the output played silence for it. A stream is in the
  // middle of its audio once it has played since it was opened, reset or
  // restarted; its dry periods count when it plays again. Running dry and then
  // being paused, reset or closed (a track's end) is no underrun.
  virtual uint64_t UnderrunPeriods() const { return 0; }
  // The mixed period in which the last underrun ended (0: none yet).
  virtual uint64_t LastUnderrunPeriod() const { return 0; }
};

// The software mixer over a sink. Starts the sink; returns null if it fails.
std::shared_ptr<WaveOutput> MakeMixerDevice(std::unique_ptr<AudioSink> sink);

constexpr int kWaveDeviceCount = 2;  // 0 = main output, 1 = monitor output

// The device `deviceId` (null for an unknown id). The first call opens both
// devices from the options of this process unless SetWaveOutput chose them.
std::shared_ptr<WaveOutput> WaveOutputFor(int deviceId);
// Installs a device (null removes it; the next WaveOutputFor opens it anew).
void SetWaveOutput(int deviceId, std::shared_ptr<WaveOutput> output);
// Opens the devices the options name: `audioMain` (empty = the system's
// default sound device, else nothing with a one-line notice) and
// `audioMonitor` (empty = nothing). A sink that cannot be opened falls back to
// the null sink with a notice. Thread: not real-time.
void OpenWaveOutputs(const HostOptions& options);

}  // namespace platform
