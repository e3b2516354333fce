// Turns bytes from the surface into WM_SURFACE_CONTROL messages.
//
// Each batch is scanned on its own: a frame is 0x55 .. .. 0xFF, only the two
// markers are checked, a mismatch moves the scan one byte on, and bytes left
// over at the end of a batch are dropped (a frame split across two batches is
// lost, both halves). The surface sends each frame in one burst, so a split is
// a line fault, not normal traffic.
//
// Thread: the serial reader thread. It only posts messages.
#pragma once

#include <cstdint>

#include "common/messages.h"

namespace surface {

// The ControlLink callback. `context` is the MessagePoster to post to.
void ParseSurfaceBytes(const uint8_t* bytes, uint32_t count, void* context);

// Decodes the value and posts WM_SURFACE_CONTROL (id, value sign-extended).
void PostControl(MessagePoster* poster, uint8_t id, uint8_t encodedValue);

}  // namespace surface
