// Chunk padding in RIFF and IFF files: a writer pads a chunk of odd size with
// one zero byte, so the next chunk starts on an even offset. Some writers leave
// the pad out, so the pad is taken only where a zero byte is followed by a
// plausible chunk id; otherwise the size is taken as it stands.
#pragma once

#include <cstdint>

#include "streams/byte_stream.h"

namespace streams {

// Four printable ASCII characters, as every chunk id is.
inline bool IsChunkId(const uint8_t* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  }
  return true;
}

// Returns: true when a chunk body of `bodyBytes` ending at `end` is followed by
// a pad byte (zero, then a chunk id). Leaves the position of `input` undefined.
inline bool PadFollows(ByteStream& input, int64_t end, uint64_t bodyBytes) {
  if ((bodyBytes & 1) == 0) return false;
  uint8_t next[5];
  if (input.SetPosition(end) < 0 || input.Read(next, 5) != 5) return false;
  return next[0] == 0 && IsChunkId(next + 1);
}

}  // namespace streams
