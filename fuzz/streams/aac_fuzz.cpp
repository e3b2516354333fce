// Fuzzes AAC parsing and decoding (our wrapper and FAAD2 beneath it) through
// the stream component. Only inputs of 16 KiB and more reach the decoder.
#include <memory>

#include "fuzz/streams/stream_fuzz_driver.h"
#include "streams/aac_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = std::make_unique<streams::AacStream>();
  // A frame of a few bytes can decode to 2048 samples of 8 channels (32 KiB).
  DriveStream(*stream, data, size, 4096);
  return 0;
}
