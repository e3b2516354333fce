/*
 * Cuts the received byte stream into frames and describes each as text. Feed queues bytes in
 * pending_, passes whole frames to Frame and collects the rest in garbage_, which FlushGarbage
 * prints as one line. Frame compares each lamp byte with the stored one to report changes, then
 * stores the new one.
 */
#include "tools/surface-sim/monitor.h"

#include <cstdio>

#include "link/protocol.h"
#include "tools/surface-sim/output.h"

namespace surface_sim {

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
    if (i) text += ' ';
    text += cell;
  }
  return text;
}

std::vector<std::string> FrameMonitor::Feed(const uint8_t* bytes, size_t count) {
  std::vector<std::string> lines;
  pending_.insert(pending_.end(), bytes, bytes + count);
  size_t at = 0;
  // A frame needs both its start and end byte in place; otherwise the scan moves on by one byte,
  // so a real frame just after noise is still found.
  while (pending_.size() - at >= surface::kFrameBytes) {
    if (pending_[at] == surface::kBoardFrameStart && pending_[at + 3] == surface::kFrameEnd) {
      // Printed before the frame so that lines keep the order in which the bytes arrived.
      FlushGarbage(&lines);
      Frame(pending_[at + 1], pending_[at + 2], &lines);
      at += surface::kFrameBytes;
    } else {
      garbage_.push_back(pending_[at++]);
    }
  }
  // Consumed bytes go in one erase after the scan, since `at` indexes pending_ until then.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  // What is held back can only be a frame's start; anything else is shown now.
  while (!pending_.empty() && pending_[0] != surface::kBoardFrameStart) {
    garbage_.push_back(pending_[0]);
    pending_.erase(pending_.begin());
  }
  FlushGarbage(&lines);
  return lines;
}

void FrameMonitor::FlushGarbage(std::vector<std::string>* lines) {
  if (garbage_.empty()) return;
  lines->push_back("rx " + Hex(garbage_.data(), garbage_.size()) + "  (not a frame)");
  garbage_.clear();
}

void FrameMonitor::Frame(uint8_t id, uint8_t value, std::vector<std::string>* lines) {
  const uint8_t frame[4] = {surface::kBoardFrameStart, id, value, surface::kFrameEnd};
  std::string line = "rx " + Hex(frame, 4) + "  ";
  const int byte = surface::LampByteOfFrameId(id);
  if (id == surface::kGreetingLeftId || id == surface::kGreetingRightId) {
    // Only the left half counts, so a greeting from both halves adds one.
    if (id == surface::kGreetingLeftId) ++greetings_;
    lines->push_back(line + "greeting " + (id == surface::kGreetingLeftId ? "A" : "B"));
    return;
  }
  if (id == surface::kPowerOffId) {
    lines->push_back(line + "power-off");
    return;
  }
  if (byte < 0) {
    lines->push_back(line + "id " + std::to_string(id) + " value " + std::to_string(value) + " (unknown)");
    return;
  }
  const char half = byte < surface::kLampBytesPerHalf ? 'A' : 'B';
  line += std::string("lamps ") + half + std::to_string(byte % surface::kLampBytesPerHalf) + ":";
  std::vector<std::string> changes;
  for (int bit = 0; bit < 8; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    const int32_t lamp = surface::LampAt(byte, mask);
    const bool on = (value & mask) != 0;
    if (lamp < 0) {
      if (on) line += " (unused bit 0x01)";
      continue;
    }
    if (on) line += std::string(" ") + surface::LampName(lamp);
    // Compared with the byte from the previous frame: going from 0x02 to 0x06 reports only the
    // lamp at 0x04, though the summary line names both.
    if (on != ((lampBytes_[byte] & mask) != 0)) {
      changes.push_back(kLampPrefix + std::string(1, half) + " " + surface::LampName(lamp) + (on ? " on" : " off"));
    }
  }
  if (value == 0) line += " all dark";
  // Must come after the loop, which still needs the old byte to find changes.
  lampBytes_[byte] = value;
  lines->push_back(line);
  lines->insert(lines->end(), changes.begin(), changes.end());
}

}  // namespace surface_sim
