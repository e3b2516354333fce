// Fuzzes AAC parsing and decoding (our wrapper and FAAD2 beneath it) through
// the stream component. The stream opens only files of 16 KiB and more, so
// shorter inputs are padded with zeros: the fuzzer's small inputs then reach
// the decoder too.
#include <memory>
#include <vector>

#include "fuzz/streams/stream_fuzz_driver.h"
#include "streams/aac_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSmallestOpened = 16384;
  std::vector<uint8_t> file(data, data + size);
  if (file.size() < kSmallestOpened) file.resize(kSmallestOpened, 0);
  auto stream = std::make_unique<streams::AacStream>();
  // A frame of a few bytes can decode to 2048 samples of 8 channels (32 KiB).
  DriveStream(*stream, file.data(), file.size(), 4096);
  return 0;
}
