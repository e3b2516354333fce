// Small fixtures for the display tests: solid surfaces and pixel probes.
#pragma once

#include <memory>

#include "platform/display.h"

namespace uitest {

inline std::unique_ptr<platform::Surface> Solid(int w, int h, uint32_t colour) {
  auto s = std::make_unique<platform::Surface>(w, h);
  uint16_t* px = nullptr;
  int pitch = 0;
  s->Lock(&px, &pitch);
  for (int i = 0; i < w * h; ++i) px[i] = platform::ColourTo565(colour);
  return s;
}

inline uint16_t At(const platform::Surface& s, int x, int y) { return s.Pixels()[y * s.Width() + x]; }
inline uint16_t Native(uint32_t colour) { return platform::ColourTo565(colour); }

// Fills a rectangle of a surface with one colour.
inline void FillRect(platform::Surface& s, platform::Rect r, uint32_t colour) {
  uint16_t* px = nullptr;
  int pitch = 0;
  s.Lock(&px, &pitch);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) px[y * s.Width() + x] = platform::ColourTo565(colour);
}

}  // namespace uitest
