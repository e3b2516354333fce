// Fuzzes MP3 parsing and decoding (our wrapper and libmad beneath it) through
// the stream component.
#include <memory>

#include "fuzz/streams/stream_fuzz_driver.h"
#include "streams/mp3_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = std::make_unique<streams::Mp3Stream>();
  // The smallest frames (layer II at 8 kbit/s, 72 bytes) decode to 4608 bytes;
  // free-format frames can be smaller still.
  DriveStream(*stream, data, size, 256);
  return 0;
}
