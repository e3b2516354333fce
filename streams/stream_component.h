// The generic decoder component and the component that reads a byte stream.
// `AudioStream` (audio_stream.h) builds the audio file streams on these two.
//
// Thread: see audio_stream.h; `lock` serialises the locked entry points.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "streams/byte_stream.h"

namespace streams {

class StreamComponent {
 public:
  StreamComponent() = default;
  StreamComponent(const StreamComponent&) = delete;
  StreamComponent& operator=(const StreamComponent&) = delete;

  // The operations every component provides.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // On entry size = bytes wanted; on return data points into the component's
  // own buffer and size = bytes there (0 = end of data). Valid until the next call.
  virtual void GetData(const uint8_t*& data, uint32_t& size) = 0;
  virtual void Reset();
  virtual uint32_t CalcDurationMs() = 0;
  virtual int64_t GetLengthFrames() = 0;
  virtual uint16_t GetBitsPerSample() = 0;
  virtual uint16_t GetChannels() = 0;
  virtual uint32_t GetSampleRate() = 0;
  virtual ~StreamComponent() = default;

  // Entry points that take `lock`. A fault raised inside a format is caught
  // here and the call returns normally.
  void LockedStart();
  void LockedGetData(const uint8_t*& data, uint32_t& size);
  void LockedStop();

  int64_t TotalBytes() const { return totalBytes; }
  uint16_t BlockAlign() const { return blockAlign; }
  bool IsBusy() const { return busy != 0; }

 protected:
  // Called after a locked entry point caught a fault; the stream is then
  // half-prepared and must not be trusted.
  virtual void OnFault() {}

  int64_t totalBytes = 0;   // decoded PCM bytes as the header gives them; 0 = unknown
  uint16_t blockAlign = 0;  // bytes per PCM frame, set by Start
  int32_t busy = 0;         // 1 from Start until Stop
  uint32_t bufferPos = 0;   // 1-based read cursor in a format's own PCM buffer
  uint32_t bufferFill = 0;
  platform::RecursiveLock lock;
};

class InputComponent : public StreamComponent {
 public:
  // Pre: stream outlives its use by this component (it is not owned); null
  // returns the component to opening its own file.
  virtual void SetInputStream(ByteStream* stream);

  int64_t FrameCount() const { return frameCount; }

 protected:
  ByteStream* input = nullptr;
  int32_t inputAssigned = 0;  // input came from SetInputStream and is not owned
  int32_t inputSeekable = 1;  // input has a known size; Release rewinds an assigned one
  int64_t frameCount = 0;
  std::unique_ptr<ByteStream> ownedInput;  // set when the component opened its own file
};

}  // namespace streams
