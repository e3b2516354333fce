/*
 * Settles the device root, the option winning over the environment; the process-wide root is set
 * only after the folder has opened, so a failure leaves it alone.
 */
#include "tools/tavrel-tool/library_root.h"

#include <cstdlib>

#include "platform/files.h"
#include "tools/tavrel-tool/subcommands.h"

bool UseLibraryRoot(std::vector<std::string>& args, std::string* error) {
  std::string folder;
  if (!TakeOption(args, "--root", &folder)) {
    const char* env = std::getenv("TAVREL_ROOT");
    // An empty variable counts as unset.
    if (env == nullptr || *env == '\0') {
      *error = "give the device root with --root DIR (or TAVREL_ROOT)";
      return false;
    }
    folder = env;
  }
  auto root = platform::DeviceRoot::Open(folder, error);
  if (!root) return false;
  platform::SetDeviceRoot(*root);
  return true;
}
