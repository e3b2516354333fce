// The device's file system: paths like "\Storage Card\Music\x.mp3" live under
// one host folder, the device root (--root). "\" and "/" separate parts.
//
// No device path reaches outside the root: ".." parts, host paths that do not
// start at "\", and links that resolve outside the root are all refused. A
// part that does not exist with its exact case is matched ignoring case, as on
// the device's own storage (playlists and settings files name files in any case).
//
// Thread: any; a DeviceRoot is immutable once opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wide_string.h"

namespace platform {

struct FolderEntry {
  WideString name;
  bool isFolder = false;
  uint64_t sizeBytes = 0;
};

class DeviceRoot {
 public:
  // Returns: nullopt with *error set when hostFolder is not an existing folder.
  static std::optional<DeviceRoot> Open(const std::string& hostFolder, std::string* error);

  // Maps a device path to a host path inside the root.
  // Returns: nullopt for a path that is malformed or would leave the root.
  std::optional<std::string> ToHost(std::u16string_view devicePath) const;
  // Entries of a folder, sorted by name ignoring case, without "." and "..".
  // Returns: nullopt when the folder cannot be read.
  std::optional<std::vector<FolderEntry>> List(std::u16string_view deviceFolder) const;
  // Creates one folder (its parent must exist). Returns: true if it exists afterwards.
  bool CreateFolder(std::u16string_view deviceFolder) const;

  const std::string& HostFolder() const { return hostFolder_; }

 private:
  explicit DeviceRoot(std::string hostFolder) : hostFolder_(std::move(hostFolder)) {}
  bool Inside(const std::string& resolvedHostPath) const;

  std::string hostFolder_;  // resolved, no trailing "/"
};

// Renames one file over another within the root, replacing it in one step, and
// pushes the change of the folder down to the storage: afterwards the target is
// either the old file or the new one, whatever happens to the power.
// Returns: false (nothing replaced) when either path is refused or the rename fails.
bool ReplaceFile(std::u16string_view fromDevicePath, std::u16string_view toDevicePath);

// The root of this process. Set once by the program entry (tests set their own).
void SetDeviceRoot(const DeviceRoot& root);
const DeviceRoot* CurrentRoot();

// A file on the device, opened through the current root. Unbuffered.
class File {
 public:
  // Update reads and writes a file that must exist already.
  enum class Mode { Read, CreateWrite, ReadWrite, Update };
  enum class From { Start, Current, End };

  // Returns: null when the path is refused or the file cannot be opened.
  static std::unique_ptr<File> Open(std::u16string_view devicePath, Mode mode);
  // Opens a host path directly (tools and tests working outside the device).
  static std::unique_ptr<File> OpenHost(const std::string& hostPath, Mode mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns: bytes read (0 at the end), -1 on error.
  int64_t Read(void* buffer, size_t bytes);
  // Returns: bytes written, -1 on error.
  int64_t Write(const void* buffer, size_t bytes);
  // Returns: the new position, -1 on error.
  int64_t Seek(int64_t offset, From from);
  int64_t Size() const;
  // Pushes what was written down to the storage device itself.
  // Returns: false when the device reported an error.
  bool Flush();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_;
};

// Returns: true when a file or folder is found at the path.
bool PathExists(std::u16string_view devicePath);

// Returns: false when the file could not be removed.
bool RemoveFile(std::u16string_view devicePath);

}  // namespace platform
