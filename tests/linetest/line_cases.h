// Line settings and the termios framing each stands for, shared by the
// mapping tests and the tests that read a device back.
#pragma once

#include <termios.h>

#include "tools/linetest/line_settings.h"

struct LineCase {
  const char* what;
  linetest::LineSettings settings;
  tcflag_t framing;  // within kFramingBits
  speed_t speed;
};

inline constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// clang-format off
inline constexpr LineCase kLineCases[] = {
    {"8N1",                {115200, 8, linetest::StopBits::kOne, linetest::Parity::kNone}, CS8, B115200},
    {"7 data bits",        {19200, 7, linetest::StopBits::kOne, linetest::Parity::kNone},  CS7, B19200},
    {"odd",                {38400, 8, linetest::StopBits::kOne, linetest::Parity::kOdd},   CS8 | PARENB | PARODD, B38400},
    {"even",               {230400, 8, linetest::StopBits::kOne, linetest::Parity::kEven}, CS8 | PARENB, B230400},
    {"mark is sticky odd", {460800, 7, linetest::StopBits::kOne, linetest::Parity::kMark}, CS7 | PARENB | PARODD | CMSPAR, B460800},
    {"two stop bits",      {921600, 8, linetest::StopBits::kTwo, linetest::Parity::kNone}, CS8 | CSTOPB, B921600},
};
// clang-format on
