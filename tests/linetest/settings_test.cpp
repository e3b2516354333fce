// The dialog's lists, what a selection means on the line, and port names.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/linetest/line_cases.h"
#include "tools/linetest/line_port.h"
#include "tools/linetest/line_settings.h"
#include "tools/linetest/port_map.h"

namespace {

using linetest::LineSettings;
using linetest::Parity;
using linetest::Selection;
using linetest::SettingList;
using linetest::StopBits;

TEST(LinetestSettingLists, ShowTheirEntriesAndStartOnCom2At115200EightNoneOne) {
  const std::vector<std::vector<std::string>> expected = {
      {"COM1", "COM2", "COM3", "COM4"},
      {"19200", "38400", "115200", "230400", "460800", "921600"},
      {"7", "8"},
      {"1", "1.5", "2"},
      {"None", "Odd", "Even", "Mark"},
  };
  // The loop index is cast to SettingList, so the rows above must stay in the order of that
  // enumeration's values: port, rate, data bits, stop bits, parity.
  for (size_t list = 0; list < expected.size(); ++list) {
    EXPECT_EQ(linetest::ListEntries(static_cast<SettingList>(list)), expected[list]) << "list " << list;
  }
  const Selection initial = linetest::InitialSelection();
  const std::vector<std::string> shown = {"COM2", "115200", "8", "1", "None"};
  for (size_t list = 0; list < shown.size(); ++list) {
    // A selection holds one index per list. The initial one is therefore 1 for COM2, 2 for 115200,
    // 1 for 8 data bits, and 0 for both 1 stop bit and None.
    EXPECT_EQ(linetest::ListEntries(static_cast<SettingList>(list))[static_cast<size_t>(initial[list])], shown[list]);
  }
  // The list shows the name without a colon, while PortName adds it; the port map is looked up
  // with the colon form.
  EXPECT_EQ(linetest::PortName(initial), "COM2:");
  const LineSettings s = linetest::SettingsOf(initial);
  EXPECT_EQ(s.baudRate, 115200u);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, StopBits::kOne);
  EXPECT_EQ(s.parity, Parity::kNone);
}

// Between them the rows use every entry of each list except 115200, which the initial selection
// covers. SettingsOf accepts 1.5 stop bits like any other entry, since refusing them is left to
// ToTermios.
TEST(LinetestSettingLists, EverySelectionMapsByItsIndex) {
  struct Case {
    Selection selection;
    const char* port;
    uint32_t baud;
    int dataBits;
    StopBits stopBits;
    Parity parity;
  } cases[] = {
      {{0, 0, 0, 0, 0}, "COM1:", 19200, 7, StopBits::kOne, Parity::kNone},
      {{1, 1, 1, 1, 1}, "COM2:", 38400, 8, StopBits::kOneAndHalf, Parity::kOdd},
      {{2, 3, 0, 2, 2}, "COM3:", 230400, 7, StopBits::kTwo, Parity::kEven},
      {{3, 4, 1, 0, 3}, "COM4:", 460800, 8, StopBits::kOne, Parity::kMark},
      {{1, 5, 1, 0, 0}, "COM2:", 921600, 8, StopBits::kOne, Parity::kNone},
  };
  for (const Case& c : cases) {
    const LineSettings s = linetest::SettingsOf(c.selection);
    EXPECT_EQ(linetest::PortName(c.selection), c.port);
    EXPECT_EQ(s.baudRate, c.baud) << c.port;
    EXPECT_EQ(s.dataBits, c.dataBits) << c.port;
    EXPECT_EQ(s.stopBits, c.stopBits) << c.port;
    EXPECT_EQ(s.parity, c.parity) << c.port;
  }
}

// A terminal as a shell leaves it: line editing, echo, CR/LF translation,
// XON/XOFF, hardware flow control, parity checking and hang-up on close.
termios CookedTerminal() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  // Starting from CS8 matters for the 7-bit cases: CS7 is a subset of its bits, so setting CS7
  // without first clearing CSIZE would leave 8 data bits.
  t.c_cflag = CS8 | CRTSCTS | HUPCL | CREAD;
  // A control character outside the conversion's concern, set so that a test can see it survive.
  t.c_cc[VINTR] = 3;
  // 9600 is not among the rates in kLineCases, so a speed that ToTermios failed to set would show
  // up.
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

TEST(LinetestToTermios, FramingParityAndSpeedPerSettings) {
  for (const LineCase& c : kLineCases) {
    // Each case starts from a new cooked terminal, so flags set for one framing cannot carry over
    // into the next.
    termios t = CookedTerminal();
    ASSERT_TRUE(linetest::ToTermios(c.settings, &t)) << c.what;
    EXPECT_EQ(t.c_cflag & kFramingBits, c.framing) << c.what;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.what;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.what;
  }
}

TEST(LinetestToTermios, BinaryWithoutFlowControlKeepingTheRest) {
  termios t = CookedTerminal();
  // Parity is switched on deliberately. The odd bit is used for sending, but INPCK must still be
  // off, so received bytes are not checked against it.
  ASSERT_TRUE(linetest::ToTermios({115200, 8, StopBits::kOne, Parity::kOdd}, &t));
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT), 0u) << "no translation, XON/XOFF or check";
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u) << "no RTS/CTS, DTR not dropped on close";
  // CREAD was set beforehand and has to survive, whereas CLOCAL is added by the conversion so that
  // modem control lines are ignored.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_NE(t.c_iflag & IUTF8, 0u) << "flags of no concern stay as read";
  EXPECT_EQ(t.c_cc[VINTR], 3);
}

TEST(LinetestToTermios, RefusesWhatTermiosCannotExpress) {
  struct Case {
    const char* what;
    LineSettings settings;
  } cases[] = {
      {"1.5 stop bits, 8 data bits", {115200, 8, StopBits::kOneAndHalf, Parity::kNone}},
      {"1.5 stop bits, 7 data bits", {19200, 7, StopBits::kOneAndHalf, Parity::kEven}},
      {"a rate with no speed constant", {14400, 8, StopBits::kOne, Parity::kNone}},
      {"6 data bits", {115200, 6, StopBits::kOne, Parity::kNone}},
  };
  // Failure is reported through the return value alone; what the structure holds afterwards is not
  // checked. Six data bits are refused even though termios has CS6, in line with the lists, which
  // offer 7 and 8.
  for (const Case& c : cases) {
    termios t = CookedTerminal();
    EXPECT_FALSE(linetest::ToTermios(c.settings, &t)) << c.what;
  }
}

TEST(LinetestPortMap, ComNIsTtySnMinusOneUnlessMapped) {
  linetest::PortMap ports;
  EXPECT_EQ(ports.HostPath("COM1:"), "/dev/ttyS0");
  EXPECT_EQ(ports.HostPath("COM4:"), "/dev/ttyS3");
  // Add returns an empty string on success and an error text otherwise, so comparing with "" is
  // the success check.
  EXPECT_EQ(ports.Add("COM2:=/dev/ttyUSB0"), "");
  EXPECT_EQ(ports.Add("COM2:=/dev/pts/7"), "") << "a later mapping replaces";
  // The name ends at the first separator, so later ones belong to the path: COM9 maps to
  // /tmp/a:=b. COM9 also shows that a mapping may name a port outside the dialog's four.
  EXPECT_EQ(ports.Add("COM9:=/tmp/a:=b"), "") << "the first := splits";
  EXPECT_EQ(ports.HostPath("COM2:"), "/dev/pts/7");
  EXPECT_EQ(ports.HostPath("COM9:"), "/tmp/a:=b");
  EXPECT_EQ(ports.HostPath("COM3:"), "/dev/ttyS2");
}

TEST(LinetestPortMap, RefusesMalformedMappings) {
  // The rows break one rule each: no ":=", no path after the colon, port number 0, a two-digit
  // number, lower case, an empty path, an empty name and an empty string.
  const char* bad[] = {"COM2=/dev/x",  "COM2:",  "COM0:=/dev/x", "COM10:=/dev/x",
                       "com2:=/dev/x", "COM2:=", ":=/dev/x",     ""};
  for (const char* mapping : bad) {
    linetest::PortMap ports;
    EXPECT_NE(ports.Add(mapping), "") << mapping;
    // Several of the strings name COM2, so this confirms that a refused mapping leaves the default
    // path in place.
    EXPECT_EQ(ports.HostPath("COM2:"), "/dev/ttyS1") << mapping;
  }
}

}  // namespace
