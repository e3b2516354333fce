// Byte streams: the sequential byte source a format stream reads its file
// through. `FileStream` reads a file of the device (paths through the device
// root) or, for tools, a host file; `MemoryStream` reads bytes already in RAM.
//
// Offsets and sizes are 64-bit here: a 32-bit offset would turn a chunk size of
// 0xFFFFFFFF from a damaged header into a backward seek.
//
// Thread: a byte stream belongs to the one stream component that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class File;
}

namespace streams {

enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Returns: bytes read; 0 at the end or on failure.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  // Returns: bytes written; 0 on failure.
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  // Returns: the new position; -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // Remembers the position, seeks to the end for the size and back again.
  // Returns: the size in bytes, 0 when the stream cannot tell.
  virtual int64_t GetSize();
  virtual void SetSize(int64_t /*size*/) {}
  void Truncate(int64_t size) { SetSize(size); }

  int64_t SetPosition(int64_t position) { return Seek(position, SeekOrigin::Start); }
  int64_t GetPosition() { return Seek(0, SeekOrigin::Current); }
};

class FileStream final : public ByteStream {
 public:
  // Mode kReadWrite opens for reading and writing, creating a missing file (an
  // existing one keeps its bytes: the platform file has no truncation, and only
  // reading is used by the audio streams); any other mode opens an existing file
  // for reading.
  static constexpr int kRead = 0;
  static constexpr int kReadWrite = 1;

  // Opens a device path through the current device root. A file that cannot be
  // opened leaves the stream closed: reads give 0 bytes and the size is 0.
  FileStream(std::u16string_view devicePath, int mode);
  // Opens a host path (tools and tests working outside the device).
  static std::unique_ptr<FileStream> OpenHost(const std::string& hostPath, int mode);
  ~FileStream() override;

  bool IsOpen() const { return file_ != nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

 private:
  explicit FileStream(std::unique_ptr<platform::File> file);
  std::unique_ptr<platform::File> file_;
};

// Reads a byte range the caller keeps alive for the stream's life. Read only:
// Write returns 0. Seeking beyond the end is allowed (reads then give 0 bytes).
class MemoryStream final : public ByteStream {
 public:
  MemoryStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t position_ = 0;
};

}  // namespace streams
