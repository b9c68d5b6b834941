#include "stack_storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "textora/errors.hpp"

using stack_storage::pool;

namespace {
// Allocations whose addresses the test does not need.
void fill(pool& stack, std::size_t size, int times = 1) {
  for (int i = 0; i < times; ++i) (void)stack.allocate(size, 1);
}
}  // namespace

TEST(StackPool, FirstBlockSizeFollowsTheRequest) {
  pool small(1024, 16);
  fill(small, 100);
  EXPECT_EQ(small.storage_size(), 1024u);
  pool large(1024, 16);
  fill(large, 600);
  EXPECT_EQ(large.storage_size(), 9600u);
  fill(large, 9001);  // more than half of 9600: the block size grows again
  EXPECT_EQ(large.get_segments_number(), 2u);
  EXPECT_EQ(large.storage_size(), 9600u + 9001u * 16u);
}

TEST(StackPool, ReleaseIsLastInFirstOut) {
  pool stack(256, 4);
  void* a = stack.allocate(10, 1);
  void* b = stack.allocate(20, 1);
  void* c = stack.allocate(30, 1);
  EXPECT_EQ(stack.top(), static_cast<std::byte*>(c) + 29);
  stack.deallocate(b, 20, 1);  // releases c too
  EXPECT_EQ(stack.top(), static_cast<std::byte*>(a) + 9);
  EXPECT_EQ(stack.allocate(20, 1), b);
  stack.deallocate(a, 10, 1);
  EXPECT_EQ(stack.top(), nullptr);
}

TEST(StackPool, AlignmentIsOfTheRealAddress) {
  pool stack(1024, 4);
  fill(stack, 3);
  for (std::size_t alignment : {2u, 8u, 16u, 64u, 256u}) {
    void* p = stack.allocate(5, alignment);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
  }
  pool strict(64, 1);  // a request whose padding cannot fit a block of its own size
  void* p = strict.allocate(64, 4096);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
}

TEST(StackPool, ReleaseBelowTurnsUpperBlocksIntoSparesAndRefillsThem) {
  pool stack(128, 2);
  void* first = stack.allocate(64, 1);
  fill(stack, 64, 5);  // three blocks of 128
  EXPECT_EQ(stack.get_last_segment(), 3u);
  stack.deallocate(first, 64, 1);
  EXPECT_EQ(stack.get_last_segment(), 1u);
  EXPECT_EQ(stack.get_segments_number(), 3u);
  fill(stack, 64, 6);
  EXPECT_EQ(stack.get_segments_number(), 3u);  // spares reused, no new block
  EXPECT_EQ(stack.storage_size(), 384u);
}

// Blocks that predate a growth are dropped on release; the last block takes the slot.
TEST(StackPool, UndersizedBlocksAreDroppedExactlyOnce) {
  pool stack(128, 2);
  void* a = stack.allocate(64, 1);
  fill(stack, 64, 3);          // blocks 1 and 2 of 128, both full
  fill(stack, 100);            // more than half of 128: block 3 of 200, the block size is 200
  stack.deallocate(a, 64, 1);  // block 3 becomes a spare, block 2 (128 < 200) is dropped
  EXPECT_EQ(stack.get_segments_number(), 2u);
  EXPECT_EQ(stack.storage_size(), 328u);
  EXPECT_EQ(stack.get_segment_data(2).size, 200u);
  EXPECT_EQ(stack.get_segment_data(2).used, 0u);
  EXPECT_THROW((void)stack.get_segment_data(3), errors::constraint_error);
  EXPECT_THROW((void)stack.get_segment_data(0), errors::constraint_error);
}

// After releasing everything the pool still holds (and counts) its blocks, so a later
// release that drops one of them cannot push the figure below zero.
TEST(StackPool, DeallocateAllKeepsBlocksAndTheirTotal) {
  pool fresh(64, 2);
  EXPECT_EQ(fresh.top(), nullptr);
  EXPECT_EQ(fresh.get_last_segment(), 0u);
  fresh.deallocate_all();
  EXPECT_EQ(fresh.get_last_segment(), 0u);

  pool stack(128, 2);
  fill(stack, 64, 4);
  fill(stack, 100);
  stack.deallocate_all();
  EXPECT_EQ(stack.top(), nullptr);
  EXPECT_EQ(stack.get_last_segment(), 1u);
  EXPECT_EQ(stack.get_segments_number(), 3u);
  EXPECT_EQ(stack.storage_size(), 456u);
  void* p = stack.allocate(64, 1);
  fill(stack, 64, 3);
  fill(stack, 100);
  stack.deallocate(p, 64, 1);  // drops a block of 128 again
  EXPECT_EQ(stack.storage_size(), 328u);
}

TEST(StackPool, FailuresAreStorageErrors) {
  pool stack(64, 2);
  int outside = 0;
  EXPECT_THROW(stack.deallocate(&outside, 4, 1), errors::storage_error);  // no block yet
  fill(stack, 8);
  EXPECT_THROW(stack.deallocate(&outside, 4, 1), errors::storage_error);
  EXPECT_THROW((void)stack.allocate(8, 0), errors::storage_error);
  volatile std::size_t huge = SIZE_MAX / 2 + 1;
  EXPECT_THROW((void)stack.allocate(huge, 1), errors::storage_error);
}

TEST(StackPool, ServesStandardContainers) {
  pool stack(4096, 8);
  std::pmr::vector<int> numbers(&stack);
  for (int i = 0; i < 1000; ++i) numbers.push_back(i);
  EXPECT_EQ(numbers[999], 999);
  EXPECT_GT(stack.storage_size(), 0u);
}
