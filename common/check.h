// Programmer-error checks: one macro that prints file:line and aborts.
// Used for broken invariants only; runtime failures return codes instead.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TAVREL_CHECK(cond)                                                          \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
