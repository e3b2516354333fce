/*
 * Turns a key and a value name into a device path and does plain file work on it. Each public
 * function goes through RegistryKeyFolder first, so a key with a bad part stops before any file is
 * touched. A write needs the key's folder to be there, so CreateRegistryKey has to come before the
 * first WriteRegistryValue of a new key. Nothing is cached here between calls.
 */
#include "platform/settings_registry.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/debug_log.h"
#include "platform/files.h"

namespace platform {

namespace {

constexpr char16_t kSeparator = u'\\';
constexpr std::u16string_view kTemporarySuffix = u".new";

// A name that passes is a single path component, so it cannot lead out of the folder it is
// appended to.
bool PlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(kSeparator) == std::u16string_view::npos &&
         name.find(u'/') == std::u16string_view::npos;
}

// Also false when there is no current root or the path has no host form; callers cannot tell these
// from a missing folder.
bool IsFolder(std::u16string_view deviceFolder) {
  const DeviceRoot* root = CurrentRoot();
  if (root == nullptr) return false;
  const auto host = root->ToHost(deviceFolder);
  struct stat info {};
  return host && ::stat(host->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<WideString> RegistryKeyFolder(std::u16string_view key) {
  if (key.empty()) return std::nullopt;
  size_t start = 0;
  // The bound includes key.size() so that a trailing separator shows up as an empty last part: for
  // "A\" the second round starts at 2, gets an empty name and rejects the key.
  while (start <= key.size()) {
    const size_t end = std::min(key.find(kSeparator, start), key.size());
    if (!PlainName(key.substr(start, end - start))) return std::nullopt;
    start = end + 1;
  }
  WideString folder(kRegistryFolder);
  folder += WideString(key);
  folder += WideString(std::u16string_view(&kSeparator, 1));
  return folder;
}

bool CreateRegistryKey(std::u16string_view key) {
  const std::optional<WideString> folder = RegistryKeyFolder(key);
  const DeviceRoot* root = CurrentRoot();
  if (!folder || root == nullptr) return false;
  // Each folder from the registry's own down to the key's.
  const std::u16string_view path = folder->View();
  for (size_t cut = path.find(kSeparator, 1); cut != std::u16string_view::npos; cut = path.find(kSeparator, cut + 1)) {
    if (!root->CreateFolder(path.substr(0, cut + 1))) return false;
  }
  return true;
}

bool RegistryKeyExists(std::u16string_view key) {
  const std::optional<WideString> folder = RegistryKeyFolder(key);
  return folder && IsFolder(folder->View());
}

std::optional<WideString> ReadRegistryValue(std::u16string_view key, std::u16string_view name) {
  const std::optional<WideString> folder = RegistryKeyFolder(key);
  if (!folder || !PlainName(name)) return std::nullopt;
  const std::unique_ptr<File> file = File::Open((*folder + WideString(name)).View(), File::Mode::Read);
  if (!file) return std::nullopt;
  const int64_t size = file->Size();
  // Tested before the allocation, so an oversized file costs no memory; exactly kMaxValueBytes
  // still passes.
  if (size < 0 || size > static_cast<int64_t>(kMaxValueBytes)) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  // An empty file skips the read and yields an empty text, which is not the same as nullopt.
  if (size > 0 && file->Read(bytes.data(), bytes.size()) != size) return std::nullopt;
  return WideString::FromUtf8(bytes);
}

bool WriteRegistryValue(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  const std::optional<WideString> folder = RegistryKeyFolder(key);
  if (!folder || !PlainName(name) || !IsFolder(folder->View())) return false;
  const WideString target = *folder + WideString(name);
  const WideString temporary = target + WideString(kTemporarySuffix);
  const std::string bytes = WideString(text).ToUtf8();
  bool written = false;
  // The File is destroyed when this if statement ends, so it is gone before the rename below.
  if (std::unique_ptr<File> file = File::Open(temporary.View(), File::Mode::CreateWrite)) {
    written = file->Write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) && file->Flush();
  }
  if (!written || !ReplaceFile(temporary.View(), target.View())) {
    RemoveFile(temporary.View());
    DebugLine(LogLevel::Error, "registry: cannot write %s", target.ToUtf8().c_str());
    return false;
  }
  return true;
}

}  // namespace platform
