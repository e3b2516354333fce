/*
 * Keeps the choices of each drop-down list in one place, for both the texts shown and the values
 * they stand for. A list index means the same row in ListEntries as in SettingsOf, so reordering a
 * table changes both together, while kInitial must then be adjusted by hand.
 */
#include "tools/linetest/line_settings.h"

namespace linetest {
namespace {

// Must not exceed 9, because PortMap takes a single digit from the port name.
constexpr int kPortCount = 4;  // COM1 ... COM4
constexpr uint32_t kBaudRates[] = {19200, 38400, 115200, 230400, 460800, 921600};
constexpr int kDataBits[] = {7, 8};

struct StopBitsEntry {
  const char* text;
  StopBits value;
};
constexpr StopBitsEntry kStopBits[] = {{"1", StopBits::kOne}, {"1.5", StopBits::kOneAndHalf}, {"2", StopBits::kTwo}};

struct ParityEntry {
  const char* text;
  Parity value;
};
constexpr ParityEntry kParities[] = {
    {"None", Parity::kNone}, {"Odd", Parity::kOdd}, {"Even", Parity::kEven}, {"Mark", Parity::kMark}};

// Initial entries: COM2, 115200 baud, 8 data bits, 1 stop bit, no parity.
constexpr Selection kInitial = {1, 2, 1, 0, 0};

int At(const Selection& selection, SettingList list) { return selection[static_cast<size_t>(list)]; }

}  // namespace

std::vector<std::string> ListEntries(SettingList list) {
  std::vector<std::string> entries;
  switch (list) {
    case SettingList::kPort:
      for (int n = 1; n <= kPortCount; ++n) entries.push_back("COM" + std::to_string(n));
      break;
    case SettingList::kBaudRate:
      for (uint32_t rate : kBaudRates) entries.push_back(std::to_string(rate));
      break;
    case SettingList::kDataBits:
      for (int bits : kDataBits) entries.push_back(std::to_string(bits));
      break;
    case SettingList::kStopBits:
      for (const StopBitsEntry& e : kStopBits) entries.push_back(e.text);
      break;
    case SettingList::kParity:
      for (const ParityEntry& e : kParities) entries.push_back(e.text);
      break;
  }
  return entries;
}

Selection InitialSelection() { return kInitial; }

// Index 1 picks "COM2", and the added colon gives "COM2:", the form PortMap::HostPath reads its
// digit from.
std::string PortName(const Selection& selection) {
  return ListEntries(SettingList::kPort)[static_cast<size_t>(At(selection, SettingList::kPort))] + ":";
}

// Each index goes straight into its table, so the initial {1, 2, 1, 0, 0} gives 115200, 8, kOne
// and kNone.
LineSettings SettingsOf(const Selection& selection) {
  LineSettings s;
  s.baudRate = kBaudRates[At(selection, SettingList::kBaudRate)];
  s.dataBits = kDataBits[At(selection, SettingList::kDataBits)];
  s.stopBits = kStopBits[At(selection, SettingList::kStopBits)].value;
  s.parity = kParities[At(selection, SettingList::kParity)].value;
  return s;
}

}  // namespace linetest
