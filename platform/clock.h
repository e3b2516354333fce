// Console time: a millisecond tick count and sleeps. With a time scale N
// (--time-scale) console time runs N times faster than the wall clock, so that
// scripted sessions finish sooner; audio sinks consume at the same pace.
//
// Thread: any.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of console time since the process started (monotonic).
uint32_t TickMs();
// Sleeps `ms` milliseconds of console time.
void SleepMs(uint32_t ms);
// Wall-clock milliseconds that `consoleMs` of console time take.
double HostMsFor(double consoleMs);
// The machine's monotonic clock in milliseconds: the same in every process,
// so that programs working together (the console and the virtual surface)
// can place each other's events on one time line.
double HostClockMs();

void SetTimeScale(double scale);
double TimeScale();

}  // namespace platform
