/*
 * Console time is the steady-clock time elapsed since start-up multiplied by one atomic scale, and
 * console durations become host time by dividing by the same scale.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
std::atomic<double> g_scale{1.0};

}  // namespace

uint32_t TickMs() {
  const double hostMs = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
  // Going through 64 bits makes the count wrap to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(hostMs * g_scale.load(std::memory_order_relaxed)));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(HostMsFor(ms))); }

double HostMsFor(double consoleMs) { return consoleMs / g_scale.load(std::memory_order_relaxed); }

double HostClockMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

void SetTimeScale(double scale) {
  // Zero, negative and NaN scales are ignored, so HostMsFor never divides by zero.
  if (scale > 0) g_scale.store(scale, std::memory_order_relaxed);
}

double TimeScale() { return g_scale.load(std::memory_order_relaxed); }

}  // namespace platform
