// The dialog's five drop-down lists and what their selections mean: the
// entries shown, the initial selection, and the port name and line settings
// a set of selections stands for. No GTK and no device here.
//
// Thread: any (constant tables and pure functions).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linetest {

enum class StopBits { kOne, kOneAndHalf, kTwo };
enum class Parity { kNone, kOdd, kEven, kMark };

struct LineSettings {
  uint32_t baudRate = 0;
  int dataBits = 8;
  StopBits stopBits = StopBits::kOne;
  Parity parity = Parity::kNone;
};

// The lists in the order of the dialog's settings group.
enum class SettingList { kPort, kBaudRate, kDataBits, kStopBits, kParity };
inline constexpr int kSettingListCount = 5;

// One index per list, each into that list's entries.
using Selection = std::array<int, kSettingListCount>;

// Returns: the entries a list shows, in order.
std::vector<std::string> ListEntries(SettingList list);
// Returns: the selection the dialog starts with (COM2, 115200, 8, 1, None).
Selection InitialSelection();

// Pre: every index lies within its list.
// Returns: the device name the port entry stands for ("COM2:").
std::string PortName(const Selection& selection);
// Pre: every index lies within its list.
LineSettings SettingsOf(const Selection& selection);

}  // namespace linetest
