// Drives one stream component over fuzzer bytes the way a deck's track does:
// start, the four getters, the validity check, then reads until the end of the
// data (also of a refused file), a seek and a few more reads. The loops are bounded by the input, so a
// hang shows up as a libFuzzer time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/debug_log.h"
#include "platform/host.h"
#include "streams/audio_stream.h"
#include "streams/byte_stream.h"

// expansion: the most PCM bytes a format may decode from one input byte.
inline void DriveStream(streams::AudioStream& stream, const uint8_t* data, size_t size, size_t expansion = 4) {
  static const bool quiet = [] {
    platform::SetMessageBoxSink([](const std::string&, const std::string&) {});
    platform::SetLogVerbosity(0);  // refusals are expected here by the million
    return true;
  }();
  (void)quiet;
  streams::MemoryStream input(data, size);
  stream.SetInputStream(&input);
  stream.LockedStart();
  stream.GetChannels();
  stream.GetBitsPerSample();
  stream.GetSampleRate();
  stream.GetDurationMs();
  stream.CalcDurationMs();
  stream.GetLengthFrames();
  // Read before asking for the verdict: a careless caller may read a refused
  // stream too.
  {
    uint8_t block[2048];
    bool end = false;
    // ADPCM can expand the input about four times; anything beyond is a loop.
    const size_t maxBlocks = 64 + size * 2 * expansion / sizeof block;
    for (size_t i = 0; i < maxBlocks && !end; ++i) stream.ReadBytes(block, sizeof block, end);
    if (!end) __builtin_trap();
    int64_t position = 0;
    if (size >= 4) std::memcpy(&position, data + size - 4, 4);
    stream.IsValid();
    stream.Seek(position);
    end = false;
    for (int i = 0; i < 4 && !end; ++i) stream.ReadBytes(block, 1000, end);
  }
  stream.LockedStop();
  stream.Release();
  stream.SetInputStream(nullptr);
}
