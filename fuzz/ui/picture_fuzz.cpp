// Cover and skin pictures from hostile bytes: PNG, JPEG or neither. Any input
// must end in a picture or "no picture", within the size caps.
#include <cstddef>
#include <cstdint>

#include "platform/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t cover[platform::kCoverSide * platform::kCoverSide];
  platform::DecodeCover(data, size, cover);
  if (auto picture = platform::DecodePicture(data, size, int64_t{1024} * 1024)) {
    if (picture->pixels.size() != static_cast<size_t>(picture->width) * picture->height) __builtin_trap();
  }
  return 0;
}
