/*
 * Scans a batch for surface frames and passes each match's id and value bytes to PostControl,
 * which decodes and posts them.
 */
#include "link/surface_parser.h"

#include "link/protocol.h"

namespace surface {

void ParseSurfaceBytes(const uint8_t* bytes, uint32_t count, void* context) {
  auto* poster = static_cast<MessagePoster*>(context);
  // The count check also keeps the unsigned count - kFrameBytes below from wrapping: 3 - 4 would
  // give 0xFFFFFFFF.
  if (bytes == nullptr || poster == nullptr || count < kFrameBytes) return;
  uint32_t at = 0;
  while (at <= count - kFrameBytes) {
    if (bytes[at] == kSurfaceFrameStart && bytes[at + 3] == kFrameEnd) {
      PostControl(poster, bytes[at + 1], bytes[at + 2]);
      at += kFrameBytes;
    } else {
      ++at;
    }
  }
}

void PostControl(MessagePoster* poster, uint8_t id, uint8_t encodedValue) {
  // For example, 0x85 is posted as -5.
  poster->Post(WM_SURFACE_CONTROL, id, DecodeValue(encodedValue));
}

}  // namespace surface
