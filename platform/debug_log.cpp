/*
 * Formats a message into a stack buffer and prints it when its level is at or below one atomic
 * verbosity, which starts at 1 (Error and Notice).
 */
#include "platform/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {
namespace {
std::atomic<int> g_verbosity{1};
}

void SetLogVerbosity(int level) { g_verbosity.store(level, std::memory_order_relaxed); }

bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= g_verbosity.load(std::memory_order_relaxed); }

void DebugLine(LogLevel level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf always terminates the buffer; text past 1023 characters is cut off.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // One fprintf per line keeps lines from different threads whole.
  std::fprintf(stderr, "tavrel: %s\n", line);
}

}  // namespace platform
