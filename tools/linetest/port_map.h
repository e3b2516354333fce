// Which host device a port name stands for, as the console maps its ports:
// "COMn:" is /dev/ttyS(n-1) unless a mapping "COMn:=PATH" (the --port
// option) names another device, such as a USB adapter or a pseudo-terminal.
//
// Thread: the UI thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace linetest {

class PortMap {
 public:
  // Takes a mapping "COMn:=PATH" with n from 1 to 9; a later one for the
  // same port replaces an earlier one.
  // Returns: empty when taken, else what is wrong with it.
  std::string Add(std::string_view mapping);

  // Pre: portName is "COMn:" with n from 1 to 9.
  std::string HostPath(std::string_view portName) const;

 private:
  std::map<char, std::string> paths_;  // by the port's digit
};

}  // namespace linetest
