// SharedMemory: one large block of anonymous shared memory, mapped read-write
// once and released with the object. The decks' decoded tracks live in such
// blocks so that 72 MiB buffers stay out of the ordinary heap; pages are only
// backed by memory once they are written.
//
// Thread: the block may be used from any thread; the object itself is created
// and destroyed on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class SharedMemory {
 public:
  // Returns: the mapped block, zero-filled, or null when it cannot be mapped
  // (the failure is logged once).
  static std::unique_ptr<SharedMemory> Create(size_t bytes);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SharedMemory(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

}  // namespace platform
