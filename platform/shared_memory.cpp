/*
 * Maps anonymous shared pages in Create and unmaps the same address and length in the destructor,
 * so the object owns the block.
 */
#include "platform/shared_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/debug_log.h"

namespace platform {

std::unique_ptr<SharedMemory> SharedMemory::Create(size_t bytes) {
  // mmap refuses a length of zero, so that case ends here without a log line.
  if (bytes == 0) return nullptr;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    DebugLine(LogLevel::Error, "shared memory: mapping %zu bytes failed: %s", bytes, std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(static_cast<uint8_t*>(p), bytes));
}

SharedMemory::~SharedMemory() { munmap(data_, size_); }

}  // namespace platform
