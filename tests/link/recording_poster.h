// The surface controls among what a RecordingPoster kept, for the parser and
// link tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/common/recording_poster.h"

struct Control {
  int64_t id;
  int64_t value;
  bool operator==(const Control&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Control& c) {
  return out << "(" << c.id << ", " << c.value << ")";
}

// Returns: the control of every post, in order (every post is WM_SURFACE_CONTROL
// in these tests; the parser test checks that).
inline std::vector<Control> Controls(const std::vector<Posted>& posts) {
  std::vector<Control> out;
  for (const Posted& p : posts) out.push_back({p.wParam, p.lParam});
  return out;
}
