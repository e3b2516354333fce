// A device root of its own per test: a fresh host folder made the process's
// root, with helpers to lay out folders and files in it. Removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace librarytest {

class TempRoot {
 public:
  TempRoot() {
    std::string pattern = testing::TempDir() + "/library_root_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    host_ = pattern;
    std::string error;
    auto root = platform::DeviceRoot::Open(host_, &error);
    EXPECT_TRUE(root.has_value()) << error;
    if (root) platform::SetDeviceRoot(*root);
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Paths are host-relative with "/" separators.
  std::string Host(std::string_view relative) const { return host_ + "/" + std::string(relative); }
  void Folder(std::string_view relative) const { std::filesystem::create_directories(Host(relative)); }
  void File(std::string_view relative, std::string_view bytes = {}) const {
    const std::filesystem::path path = Host(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(std::string_view relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& HostFolder() const { return host_; }

 private:
  std::string host_;
};

// UTF-16 LE bytes of a text, as the store's file holds it.
inline std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace librarytest
