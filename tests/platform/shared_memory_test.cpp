/*
 * Checks that a shared block starts zeroed, is usable to its last byte, and is refused with null
 * for impossible sizes.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

TEST(SharedMemory, MapsAZeroedBlockThatHoldsWhatIsWritten) {
  constexpr size_t kBytes = 0x4800000;  // a deck's track buffer
  auto block = platform::SharedMemory::Create(kBytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size(), kBytes);
  uint8_t* p = block->data();
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[kBytes - 1], 0);
  p[0] = 0x5A;
  p[kBytes - 1] = 0xA5;
  EXPECT_EQ(p[0], 0x5A);
  EXPECT_EQ(p[kBytes - 1], 0xA5);
}

TEST(SharedMemory, RefusesAnEmptyOrImpossibleBlock) {
  EXPECT_EQ(platform::SharedMemory::Create(0), nullptr);
  // 4096 below the top of size_t, so rounding up to 4096-byte pages cannot wrap it to a small
  // size.
  EXPECT_EQ(platform::SharedMemory::Create(~size_t{0} - 4095), nullptr);
}
