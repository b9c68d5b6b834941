// A memory resource with mark/release discipline: allocation bumps an index in the top
// block; releasing an address releases everything allocated at or after it. Released
// blocks are kept as spares and reused, so a pool that is filled and emptied in turn
// reaches a steady state without touching the heap.
//
// Not thread-safe: one thread at a time (each HTTP connection owns its own pool).
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace stack_storage {

class pool : public std::pmr::memory_resource {
public:
  // `initial_size`: the size of the first block unless the first request is larger than
  // half of it; `items_number`: how many requests of its size a newly sized block holds.
  pool(std::size_t initial_size, std::size_t items_number);
  ~pool() override;
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Releases everything; the blocks stay held for reuse.
  void deallocate_all() noexcept;

  // The total size of the blocks held.
  [[nodiscard]] std::size_t storage_size() const noexcept { return total_size_; }

  // Blocks ("segments") in allocation order: 1 .. get_last_segment() hold live data.
  [[nodiscard]] std::size_t get_last_segment() const noexcept { return current_; }
  [[nodiscard]] std::size_t get_segments_number() const noexcept { return blocks_.size(); }
  struct segment_data {
    std::size_t size;  // the block's length
    std::size_t used;  // elements in use from its start
    std::byte* start;  // its first element
  };
  // errors::constraint_error when no block has that index (from 1).
  [[nodiscard]] segment_data get_segment_data(std::size_t index) const;

  // The last element in use, or nullptr when nothing is allocated.
  [[nodiscard]] std::byte* top() const noexcept;

protected:
  // errors::storage_error carrying the cause's message on any failure.
  void* do_allocate(std::size_t size, std::size_t alignment) override;
  // Releases `place` and everything allocated after it; errors::storage_error when the
  // address lies in no block at or below the current one.
  void do_deallocate(void* place, std::size_t size, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

private:
  struct block {
    explicit block(std::size_t size) : memory(new std::byte[size]), size(size) {}
    std::unique_ptr<std::byte[]> memory;
    std::size_t size;
    std::size_t free = 0;  // the first free element; `size` when full
  };

  void new_block(std::size_t request);

  std::size_t items_number_;
  std::size_t total_size_ = 0;
  std::size_t block_size_;
  std::size_t current_ = 0;  // the top block, from 1; 0 while there is none
  // blocks_[0 .. current_-2] hold live data, blocks_[current_-1] is the top block, the
  // rest are empty spares.
  std::vector<block> blocks_;
};

}  // namespace stack_storage
