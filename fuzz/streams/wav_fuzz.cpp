// Fuzzes WAV parsing and decoding (PCM, float, both ADPCM codings) through the
// stream component.
#include <memory>

#include "fuzz/streams/stream_fuzz_driver.h"
#include "streams/wav_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh stream per input, so a finding replays on its own.
  auto stream = std::make_unique<streams::WavStream>();
  DriveStream(*stream, data, size);
  return 0;
}
