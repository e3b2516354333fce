// The console's own timer; the private messages other threads post are in
// common/messages.h.
#pragma once

#include <cstdint>

#include "common/messages.h"

// The repaint timer: every 30 ms the whole screen is invalidated.
constexpr uint32_t kRepaintTimerId = 1;
constexpr uint32_t kRepaintPeriodMs = 30;
