/*
 * Serves allocations by advancing an index through a list of blocks, and releases them by moving
 * that index back. do_allocate tries the current block, then the spares after it, and calls
 * new_block when none has room. do_deallocate walks the other way until it finds the block holding
 * the address. Both rely on current_ counting from 1, so the top block is blocks_[current_ - 1].
 */
#include "stack_storage.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "textora/errors.hpp"

namespace stack_storage {

pool::pool(std::size_t initial_size, std::size_t items_number)
    : items_number_(items_number), block_size_(initial_size) {}

pool::~pool() = default;

void* pool::do_allocate(std::size_t size, std::size_t alignment) {
  try {
    if (alignment == 0) throw errors::constraint_error("Zero alignment");
    if (blocks_.empty()) new_block(size);
    for (;;) {
      block& top = blocks_[current_ - 1];
      if (top.free < top.size) {
        const auto address = reinterpret_cast<std::uintptr_t>(top.memory.get() + top.free);
        std::size_t index = top.free;
        // With a block starting at a multiple of 16, free = 10 and alignment 8, shift is 2 and
        // index becomes 16.
        if (const std::size_t shift = address % alignment; shift != 0) {
          index += alignment - shift;
        }
        // Testing index first keeps the subtraction from wrapping below zero when the padding runs
        // past the block's end.
        if (index <= top.size && size <= top.size - index) {
          top.free = index + size;
          return top.memory.get() + index;
        }
      }
      // The tail of the block left behind stays unused until a release comes back to it.
      if (current_ < blocks_.size()) {
        ++current_;
      } else {
        // Fresh blocks start at an address aligned for any ordinary type; a stricter
        // alignment may need padding, which the new block must hold too, or the pool
        // would add blocks forever.
        std::size_t request = size;
        if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
          if (size > std::numeric_limits<std::size_t>::max() - alignment) {
            throw errors::constraint_error("Requested size is too large");
          }
          request += alignment - 1;
        }
        new_block(request);
      }
    }
  } catch (const errors::storage_error&) {
    throw;
  } catch (const std::exception& failure) {
    throw errors::storage_error(failure.what());
  }
}

void pool::new_block(std::size_t request) {
  if (request > std::numeric_limits<std::size_t>::max() / 2) {
    throw errors::constraint_error("Requested size is too large");
  }
  // With a block size of 1024 and 10 items, a request of 512 keeps 1024, while 600 makes this and
  // later blocks 6000.
  if (2 * request > block_size_) {
    if (items_number_ != 0 && request > std::numeric_limits<std::size_t>::max() / items_number_) {
      throw errors::constraint_error("Requested size is too large");
    }
    block_size_ = request * items_number_;
  }
  blocks_.emplace_back(block_size_);  // a failure here frees the block again
  current_ = blocks_.size();
  total_size_ += block_size_;
}

void pool::do_deallocate(void* place, std::size_t, std::size_t) {
  const auto* address = static_cast<const std::byte*>(place);
  while (current_ > 0) {
    block& top = blocks_[current_ - 1];
    const std::byte* start = top.memory.get();
    if (address >= start && address < start + top.size) {
      // Padding placed before the address stays counted as used.
      top.free = static_cast<std::size_t>(address - start);
      return;
    }
    if (top.size < block_size_) {
      // A block from before the last growth is dropped; the last block takes its slot,
      // moved (not copied), so it is freed exactly once.
      total_size_ -= top.size;
      if (current_ != blocks_.size()) blocks_[current_ - 1] = std::move(blocks_.back());
      blocks_.pop_back();
    } else {
      // Everything in this block was allocated after the address sought, so it becomes an empty
      // spare.
      top.free = 0;
    }
    if (current_ == 1) break;
    --current_;
  }
  throw errors::storage_error("Address is not in the pool");
}

void pool::deallocate_all() noexcept {
  for (std::size_t index = 0; index < current_; ++index) blocks_[index].free = 0;
  if (current_ > 0) current_ = 1;
}

pool::segment_data pool::get_segment_data(std::size_t index) const {
  if (index == 0 || index > blocks_.size()) throw errors::constraint_error();
  const block& b = blocks_[index - 1];
  return {b.size, b.free, b.memory.get()};
}

std::byte* pool::top() const noexcept {
  // Blocks can be empty at or below the current one, for instance a spare passed over as too
  // small, so the search goes down to one in use.
  for (std::size_t index = current_; index > 0; --index) {
    const block& b = blocks_[index - 1];
    if (b.free > 0) return b.memory.get() + b.free - 1;
  }
  return nullptr;
}

}  // namespace stack_storage
