/*
 * Parses port mappings and finds the device path for a port name. Add checks the whole mapping
 * before it stores the path under the port's digit, and HostPath builds a default device name when
 * that digit has no entry.
 */
#include "tools/linetest/port_map.h"

namespace linetest {
namespace {

constexpr std::string_view kPrefix = "COM";
constexpr std::string_view kSeparator = ":=";
constexpr std::string_view kDefaultDevice = "/dev/ttyS";

// "COMn:" is kPrefix, one digit 1..9 and a colon.
bool IsPortName(std::string_view name) {
  return name.size() == kPrefix.size() + 2 && name.starts_with(kPrefix) && name[kPrefix.size()] >= '1' &&
         name[kPrefix.size()] <= '9' && name.back() == ':';
}

}  // namespace

std::string PortMap::Add(std::string_view mapping) {
  const size_t split = mapping.find(kSeparator);
  // The substring keeps the separator's colon, so "COM2:=/dev/x" is checked as "COM2:".
  if (split == std::string_view::npos || !IsPortName(mapping.substr(0, split + 1))) {
    return "bad port mapping '" + std::string(mapping) + "' (expected COMn:=PATH, n from 1 to 9)";
  }
  const std::string_view path = mapping.substr(split + kSeparator.size());
  if (path.empty()) return "no device path in '" + std::string(mapping) + "'";
  paths_[mapping[kPrefix.size()]] = std::string(path);
  return {};
}

std::string PortMap::HostPath(std::string_view portName) const {
  const char digit = portName[kPrefix.size()];
  if (const auto found = paths_.find(digit); found != paths_.end()) return found->second;
  // Character arithmetic: '2' - 1 is '1', so "COM2:" gives /dev/ttyS1.
  return std::string(kDefaultDevice) + static_cast<char>(digit - 1);
}

}  // namespace linetest
