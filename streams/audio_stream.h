// AudioStream: the decoder component of one audio file. A format class (WAV,
// AIFF, MP3, AAC) parses its header in PrepareFormat and hands out PCM in
// GetData; Prepare and Release wrap the format's hooks in the locking and
// open-count rules every format shares.
//
// Calling sequence of a deck's track: SetFileName, LockedStart, GetChannels,
// GetBitsPerSample, GetSampleRate, GetDurationMs, IsValid (all on the UI
// thread), then ReadBytes until endOfData on the track's decoder thread, then
// Release and destruction on the UI thread once the decoder thread has ended.
//
// Thread: one thread at a time, handed over as above. `lock` serialises the
// locked entry points and `formatLock` serialises Prepare and Release; both are
// re-entrant, so a getter may prepare while its thread holds them.
// Units: bytes of PCM, frames, Hz, milliseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "streams/stream_component.h"

namespace streams {

class AudioStream : public InputComponent {
 public:
  // Paths hold at most 259 code units plus the terminator.
  static constexpr uint32_t kMaxPathUnits = 260;

  AudioStream() = default;
  ~AudioStream() override = default;

  void Start() override;
  void Stop() override;
  void Reset() override;
  uint32_t CalcDurationMs() override;
  int64_t GetLengthFrames() override;
  uint16_t GetBitsPerSample() override;
  uint16_t GetChannels() override;
  uint32_t GetSampleRate() override;
  void SetInputStream(ByteStream* stream) override;
  // Moves the decoding position; the unit is the format's. Returns: false when
  // the format cannot seek.
  virtual bool Seek(int64_t position) = 0;
  // Parses the header once and prepares decoding; a no-op while openCount > 0.
  // Post: valid is cleared for a refused file; openCount is 1 once the format
  // has prepared.
  void Prepare();
  // Undoes Prepare: closes an owned input (rewinds an assigned one) and frees
  // the format's decoder state. A no-op while openCount is 0.
  void Release();
  // Returns: a raw tag block of the file, or null (only MP3 files carry one).
  virtual const uint8_t* GetTagBlock() { return nullptr; }
  virtual uint32_t GetDurationMs() { return durationMs; }

  // Releases, then names the file to open. A path of kMaxPathUnits or more is
  // refused rather than cut (a cut path would name another file): the name is
  // cleared and the stream reports invalid.
  void SetFileName(std::u16string_view path);
  // Returns: the file is decodable. Parses the header if needed; a refused
  // file is released again.
  bool IsValid();
  // Returns: bytes copied to destination; 0 at the end of the data.
  uint32_t ReadChunk(uint8_t* destination, uint32_t wanted);
  // Fills destination with up to wanted bytes. A request filled exactly by the
  // last bytes reports endOfData false; the next call reports it with 0 bytes.
  uint32_t ReadBytes(uint8_t* destination, uint32_t wanted, bool& endOfData);

  std::u16string_view FileName() const { return {fileName, fileNameLength}; }
  int32_t OpenCount() const { return openCount; }

 protected:
  void OnFault() override { valid = 0; }
  // Prepare's hook, called under formatLock with valid set and the input
  // opened (a file that cannot be opened has already cleared valid): reads
  // the header, sets the format fields, clears valid for a refused file and
  // leaves the input at the first byte of the audio data.
  // Returns: true when prepared; false leaves openCount at 0, so the next
  // getter tries again.
  virtual bool PrepareFormat() = 0;
  // Release's hook, called under formatLock after the input was closed: frees
  // the decoder state.
  virtual void ReleaseFormat() {}
  bool HasFileOrInput() const { return inputAssigned != 0 || fileNameLength != 0; }

  platform::RecursiveLock formatLock;
  char16_t fileName[kMaxPathUnits] = {};
  uint32_t fileNameLength = 0;
  int32_t openCount = 0;  // 0 = header not parsed
  int32_t valid = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint32_t durationMs = 1000;  // stays 1000 when a format cannot tell

 private:
  // Creates the owned FileStream unless an input was assigned.
  void OpenOwnedInput();
  // Destroys the owned input or rewinds an assigned one.
  void CloseInput();
};

}  // namespace streams
