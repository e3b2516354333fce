/*
 * Maps a host file to a device path by making its parent folder the current device root, so a
 * later call for another folder changes where earlier device paths lead.
 */
#include "tools/tavrel-tool/track_files.h"

#include <filesystem>

#include "platform/files.h"

WideString DevicePathForHostFile(const std::string& hostPath, std::string* error) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::weakly_canonical(hostPath, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) {
    *error = hostPath + " is not a readable file";
    return WideString();
  }
  auto root = platform::DeviceRoot::Open(file.parent_path().string(), error);
  if (!root) return WideString();
  platform::SetDeviceRoot(*root);
  return WideString::FromUtf8("\\" + file.filename().string());
}
