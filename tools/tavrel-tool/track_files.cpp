#include "tools/tavrel-tool/track_files.h"

#include <cstdio>
#include <filesystem>

#include "platform/files.h"

WideString DevicePathForHostFile(const std::string& hostPath) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(hostPath, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) {
    std::fprintf(stderr, "tavrel-tool: %s is not a readable file\n", hostPath.c_str());
    return WideString();
  }
  std::string error;
  auto root = platform::DeviceRoot::Open(file.parent_path().string(), &error);
  if (!root) {
    std::fprintf(stderr, "tavrel-tool: %s\n", error.c_str());
    return WideString();
  }
  platform::SetDeviceRoot(*root);
  return WideString::FromUtf8("\\" + file.filename().string());
}
