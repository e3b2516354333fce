/*
 * Supplies the byte sources that the audio streams read: one forwards to a platform file, the
 * other walks a memory range owned by the caller. Failure shows up in the return value: a closed
 * file reads as 0 bytes and refuses to seek with -1, so a parser meets it like an empty input. The
 * size comes from seeking alone, so a stream with a working Seek needs no size method of its own.
 */
#include "streams/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace streams {

int64_t ByteStream::GetSize() {
  const int64_t position = Seek(0, SeekOrigin::Current);
  if (position < 0) return 0;
  const int64_t size = Seek(0, SeekOrigin::End);
  // The position is put back before the size is judged, so a failed seek to the end is also
  // followed by the restore.
  Seek(position, SeekOrigin::Start);
  return size < 0 ? 0 : size;
}

namespace {

platform::File::Mode FileMode(int mode) {
  return mode == FileStream::kReadWrite ? platform::File::Mode::ReadWrite : platform::File::Mode::Read;
}

}  // namespace

FileStream::FileStream(std::u16string_view devicePath, int mode)
    : file_(platform::File::Open(devicePath, FileMode(mode))) {}

FileStream::FileStream(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}

std::unique_ptr<FileStream> FileStream::OpenHost(const std::string& hostPath, int mode) {
  return std::unique_ptr<FileStream>(new FileStream(platform::File::OpenHost(hostPath, FileMode(mode))));
}

FileStream::~FileStream() = default;

uint32_t FileStream::Read(void* buffer, uint32_t count) {
  if (!file_ || count == 0) return 0;
  const int64_t n = file_->Read(buffer, count);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t FileStream::Write(const void* buffer, uint32_t count) {
  if (!file_ || count == 0) return 0;
  const int64_t n = file_->Write(buffer, count);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  if (!file_) return -1;
  const platform::File::From from = origin == SeekOrigin::Start     ? platform::File::From::Start
                                    : origin == SeekOrigin::Current ? platform::File::From::Current
                                                                    : platform::File::From::End;
  return file_->Seek(offset, from);
}

uint32_t MemoryStream::Read(void* buffer, uint32_t count) {
  if (position_ >= size_) return 0;
  // The test above keeps this subtraction from wrapping: with 10 bytes left and a count of 100, n
  // is 10.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - position_));
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<uint32_t>(n);
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Start     ? 0
                       : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                       : static_cast<int64_t>(size_);
  // Only a positive offset can overflow the sum, since base is not negative. From position 10, an
  // offset of -20 gives -10 and is refused with the position unchanged.
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}

}  // namespace streams
