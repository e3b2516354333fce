// linetest: the serial test dialog. Options:
//   --port COMn:=PATH   the host device of a port (repeatable; default /dev/ttyS(n-1))
//   GTK's own, such as --display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tools/linetest/port_map.h"
#include "tools/linetest/uart_dialog.h"

namespace {

constexpr char kUsage[] =
    "usage: linetest [--port COMn:=PATH]...\n"
    "  The serial test dialog. COM1: to COM4: are /dev/ttyS0 to /dev/ttyS3\n"
    "  unless --port maps one to another device (a USB adapter, a pseudo-terminal).\n";

// Returns: 0 when the options were taken, else the exit code.
int ParseOptions(int argc, char** argv, linetest::PortMap* ports) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.rfind("--port=", 0) == 0) {
      value = arg.substr(std::strlen("--port="));
    } else {
      std::fprintf(stderr, "linetest: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
    if (const std::string error = ports->Add(value); !error.empty()) {
      std::fprintf(stderr, "linetest: %s\n", error.c_str());
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_parse_args(&argc, &argv)) return 2;
  linetest::PortMap ports;
  if (const int code = ParseOptions(argc, argv, &ports); code != 0) return code < 0 ? 0 : code;
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("linetest: cannot open a display (is DISPLAY set?)\n", stderr);
    return 1;
  }
  linetest::UartDialog dialog(std::move(ports));
  dialog.Run();
  return 0;
}
