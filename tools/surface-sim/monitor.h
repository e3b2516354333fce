// What the virtual surface shows of the frames the console sends it: the
// greeting, each lamp byte with the lamps it lights, every lamp that changed
// ("lamp A play on"), the power-off frame, and bytes that are no frame.
// Unlike the console's parser it keeps a partial frame for the next read, as
// a person watching the line wants to see every byte accounted for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/lamp_map.h"

namespace surface_sim {

class FrameMonitor {
 public:
  // Returns: the lines to show for these bytes (may hold back up to three
  // bytes of a frame that is not complete yet).
  std::vector<std::string> Feed(const uint8_t* bytes, size_t count);

  // Lamp bytes as last received (0 until then, as the surface powers up dark).
  const uint8_t* lampBytes() const { return lampBytes_; }
  // Greetings of the left half seen so far: each marks a console (re)starting.
  int greetings() const { return greetings_; }

 private:
  void Frame(uint8_t id, uint8_t value, std::vector<std::string>* lines);
  void FlushGarbage(std::vector<std::string>* lines);

  std::vector<uint8_t> pending_;
  std::vector<uint8_t> garbage_;
  uint8_t lampBytes_[surface::kLampBytes] = {};
  int greetings_ = 0;
};

// "55 33 22 ff"
std::string Hex(const uint8_t* bytes, size_t count);

}  // namespace surface_sim
