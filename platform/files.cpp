/*
 * Translates device paths into host paths below one root folder and does the file work on the
 * result. DeviceRoot::ToHost is the gate: List, CreateFolder, File::Open and the free functions on
 * device paths go through it, while File::OpenHost takes a host path as it is. The process-wide
 * root must be set with SetDeviceRoot first; until then File::Open returns null and the free
 * functions return false. A File owns one descriptor from opening to destruction and calls the
 * system directly, without a buffer of its own.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex g_rootMutex;
std::optional<DeviceRoot> g_root;

std::optional<std::string> Resolve(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Finds `name` in `hostFolder`, exactly or else ignoring case.
std::optional<std::string> MatchName(const std::string& hostFolder, const std::string& name) {
  struct stat st {};
  // lstat doesn't follow links, so a dangling link counts as existing. ToHost then fails to
  // resolve it and refuses the path, instead of taking it for a new name that an open could create
  // through the link.
  if (lstat((hostFolder + "/" + name).c_str(), &st) == 0) return name;
  DIR* dir = opendir(hostFolder.c_str());
  if (dir == nullptr) return std::nullopt;
  const WideString wanted = WideString::FromUtf8(name);
  std::optional<std::string> found;
  while (dirent* entry = readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // When several names differ only in case and none matches exactly, the first one the folder
    // scan yields wins.
    if (WideString::FromUtf8(candidate).EqualsIgnoreCase(wanted.View())) {
      found = candidate;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::optional<DeviceRoot> DeviceRoot::Open(const std::string& hostFolder, std::string* error) {
  struct stat st {};
  if (hostFolder.empty() || stat(hostFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "root folder '" + hostFolder + "' does not exist";
    return std::nullopt;
  }
  auto resolved = Resolve(hostFolder);
  if (!resolved) {
    if (error) *error = "root folder '" + hostFolder + "' cannot be resolved";
    return std::nullopt;
  }
  if (*resolved == "/") resolved->clear();  // "/" as root: parts append as "/x"
  return DeviceRoot(*resolved);
}

// Expects a path already resolved by realpath. The character after the prefix must be "/": with
// root /data/dev, /data/dev/a is inside but /data/device is not. An empty hostFolder_ stands for
// "/", which contains everything.
bool DeviceRoot::Inside(const std::string& resolved) const {
  if (hostFolder_.empty()) return true;
  return resolved == hostFolder_ ||
         (resolved.size() > hostFolder_.size() && resolved.compare(0, hostFolder_.size(), hostFolder_) == 0 &&
          resolved[hostFolder_.size()] == '/');
}

// Builds the host path part by part, replacing each existing part with its real spelling and
// checking where it leads. With a folder "music" on the host and no "New" in it,
// "\Music\New\a.mp3" becomes <root>/music/New/a.mp3. The result may therefore name something that
// doesn't exist yet, which creating files and folders relies on.
std::optional<std::string> DeviceRoot::ToHost(std::u16string_view devicePath) const {
  if (devicePath.empty() || (devicePath[0] != u'\\' && devicePath[0] != u'/')) return std::nullopt;
  std::string host = hostFolder_;
  bool existing = true;  // every part so far exists on the host
  size_t i = 0;
  while (i < devicePath.size()) {
    while (i < devicePath.size() && (devicePath[i] == u'\\' || devicePath[i] == u'/')) ++i;
    size_t end = i;
    while (end < devicePath.size() && devicePath[end] != u'\\' && devicePath[end] != u'/') ++end;
    // Reached after trailing separators; a path of separators alone names the root itself.
    if (end == i) break;
    const std::u16string_view part = devicePath.substr(i, end - i);
    i = end;
    if (part == u".") continue;
    // ".." is refused outright rather than resolved. An embedded NUL would cut the path short once
    // it is passed on as a C string.
    if (part == u".." || part.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    std::string name = WideString(part).ToUtf8();
    if (existing) {
      if (auto match = MatchName(host.empty() ? "/" : host, name)) {
        name = *match;
      } else {
        // Nothing can exist below a missing part, so the remaining parts are appended as written,
        // without lookup or link checks.
        existing = false;
      }
    }
    host += "/" + name;
    if (existing) {
      // The part exists: wherever it leads (a link), it must stay inside.
      auto resolved = Resolve(host);
      if (!resolved || !Inside(*resolved)) return std::nullopt;
    }
  }
  return host.empty() ? std::string("/") : host;
}

std::optional<std::vector<FolderEntry>> DeviceRoot::List(std::u16string_view deviceFolder) const {
  const auto host = ToHost(deviceFolder);
  if (!host) return std::nullopt;
  DIR* dir = opendir(host->c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<FolderEntry> entries;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = *host + "/" + name;
    struct stat st {};
    // stat follows links, so a link to a folder is listed as a folder and a link to a file shows
    // the target's size.
    if (stat(full.c_str(), &st) != 0) continue;  // dangling link
    // A link leading outside the root is not shown; it could not be opened anyway.
    if (auto resolved = Resolve(full); !resolved || !Inside(*resolved)) continue;
    FolderEntry e;
    e.name = WideString::FromUtf8(name);
    e.isFolder = S_ISDIR(st.st_mode);
    e.sizeBytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    entries.push_back(std::move(e));
  }
  closedir(dir);
  std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const int c = CompareIgnoreCase(a.name.View(), b.name.View());
    // Names equal but for case are ordered by exact comparison, so the result doesn't depend on
    // the order of the folder scan.
    return c != 0 ? c < 0 : a.name.View() < b.name.View();
  });
  return entries;
}

bool DeviceRoot::CreateFolder(std::u16string_view deviceFolder) const {
  const auto host = ToHost(deviceFolder);
  if (!host) return false;
  // An existing entry isn't an error yet: the stat below accepts a folder and rejects a file of
  // that name.
  if (mkdir(host->c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReplaceFile(std::u16string_view fromDevicePath, std::u16string_view toDevicePath) {
  const DeviceRoot* root = CurrentRoot();
  if (root == nullptr) return false;
  const auto from = root->ToHost(fromDevicePath);
  const auto to = root->ToHost(toDevicePath);
  if (!from || !to) return false;
  if (::rename(from->c_str(), to->c_str()) != 0) return false;
  const std::string folder = to->substr(0, to->rfind('/'));
  // The folder part is empty when the target lies directly in "/". Failing to open or sync the
  // folder doesn't change the result, since the rename has already happened.
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // the rename itself reaches the storage
    ::close(fd);
  }
  return true;
}

void SetDeviceRoot(const DeviceRoot& root) {
  std::lock_guard<std::mutex> guard(g_rootMutex);
  g_root = root;
}

const DeviceRoot* CurrentRoot() {
  std::lock_guard<std::mutex> guard(g_rootMutex);
  // The lock covers only this lookup, and callers use the pointer after it is released. The root
  // must therefore not be replaced while other threads work with it.
  return g_root ? &*g_root : nullptr;
}

std::unique_ptr<File> File::Open(std::u16string_view devicePath, Mode mode) {
  const DeviceRoot* root = CurrentRoot();
  if (root == nullptr) return nullptr;
  const auto host = root->ToHost(devicePath);
  if (!host) return nullptr;
  return OpenHost(*host, mode);
}

std::unique_ptr<File> File::OpenHost(const std::string& hostPath, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::CreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // Creates a missing file but keeps the contents of an existing one; only CreateWrite
    // truncates.
    case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::Update: flags |= O_RDWR; break;
  }
  const int fd = ::open(hostPath.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // A folder can be opened read-only without an error, so it is turned away here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<File>(new File(fd));
}

File::~File() { ::close(fd_); }

// Repeats short and interrupted reads until the buffer is full or the file ends. An error after
// some bytes have arrived returns their count; -1 means that nothing was read.
int64_t File::Read(void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// A count below `bytes` means that writing failed part-way, so callers must compare the two rather
// than test only for -1.
int64_t File::Write(const void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, otherwise the loop could spin without progress.
    if (n <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset, From from) {
  const int whence = from == From::Start ? SEEK_SET : from == From::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t File::Size() const {
  struct stat st {};
  return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool File::Flush() { return ::fsync(fd_) == 0; }

bool PathExists(std::u16string_view devicePath) {
  const DeviceRoot* root = CurrentRoot();
  if (root == nullptr) return false;
  const auto host = root->ToHost(devicePath);
  struct stat info {};
  return host && ::stat(host->c_str(), &info) == 0;
}

bool RemoveFile(std::u16string_view devicePath) {
  const DeviceRoot* root = CurrentRoot();
  if (root == nullptr) return false;
  const auto host = root->ToHost(devicePath);
  // unlink doesn't remove folders, and for a link it removes the link itself, because ToHost
  // returns the link's own path and not its target.
  return host && ::unlink(host->c_str()) == 0;
}

}  // namespace platform
