// Debug output: one line of text to standard error, filtered by verbosity.
// Diagnostics only; the operator never sees these lines on the console.
//
// Thread: any (lines are written whole).
#pragma once

namespace platform {

enum class LogLevel { Error = 0, Notice = 1, Debug = 2, Trace = 3 };

void SetLogVerbosity(int level);
bool LogEnabled(LogLevel level);
void DebugLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace platform
